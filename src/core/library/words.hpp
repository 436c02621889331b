#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Character rules of the library's texts, counted in Unicode scalar values and split at
// Unicode white space, never by the process locale.
namespace velmox_core::library {

// The maximal runs of characters that are not white space, in order.
std::vector<std::string_view> collect_words(std::string_view text);

// The words joined by single spaces: no white space at either end, no runs inside.
std::string collapse_white_space(std::string_view text);

// The first `count` characters (scalar values, not bytes); the whole text when shorter.
std::string take_chars(std::string_view text, std::size_t count);

// The number of scalar values of the text.
std::size_t count_chars(std::string_view text);

// U+0000 to U+001F and U+007F to U+009F (tab and line feed included).
bool is_control_character(char32_t character);

}
