#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Character rules of the library's texts. They follow Unicode's own tables, never the
// process locale, so that every process agrees on what a stored title is.
namespace velmox_core::library::text {

// Unicode's White_Space property.
bool is_white_space(char32_t character);
// U+0000 to U+001F and U+007F to U+009F (tab and line feed included).
bool is_control(char32_t character);

// The code points of UTF-8 text, or none when it is not valid UTF-8.
std::optional<std::u32string> decode(std::string_view text);

// The text with every byte that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The maximal runs of characters that are not white space, in order. Bytes that are not
// valid UTF-8 count as part of a word.
std::vector<std::string_view> collect_words(std::string_view text);

// The first `count` characters (code points, not bytes); the whole text when shorter.
std::string take_chars(std::string_view text, std::size_t count);

}
