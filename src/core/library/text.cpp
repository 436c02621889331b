/*
 * Walks UTF-8 text one code point at a time, with utf8proc doing the decoding. The functions that
 * take text share one decoding step and differ in how they treat a byte it rejects: decode gives
 * up, lossy_utf8 substitutes, and the other two step over it as a single character. Nothing is
 * kept between calls.
 */
#include "core/library/text.hpp"

#include <utf8proc.h>

namespace velmox_core::library::text {

bool is_white_space(char32_t c)
{
    // Unicode 15 PropList.txt, White_Space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Length in bytes of the valid UTF-8 sequence at `offset` and its code point, or a
// length of 0 when the bytes there are not valid UTF-8.
static std::pair<std::size_t, char32_t> next_character(std::string_view text, std::size_t offset)
{
    utf8proc_int32_t code_point = -1;
    auto length = utf8proc_iterate(reinterpret_cast<utf8proc_uint8_t const*>(text.data() + offset),
        static_cast<utf8proc_ssize_t>(text.size() - offset), &code_point);
    if (length <= 0 || code_point < 0)
        return { 0, 0 };
    return { static_cast<std::size_t>(length), static_cast<char32_t>(code_point) };
}

// One invalid byte discards everything decoded so far. Empty text is valid and gives an empty
// string, not none.
std::optional<std::u32string> decode(std::string_view text)
{
    std::u32string out;
    for (std::size_t offset = 0; offset < text.size();) {
        auto [length, character] = next_character(text, offset);
        if (length == 0)
            return std::nullopt;
        out.push_back(character);
        offset += length;
    }
    return out;
}

std::string lossy_utf8(std::string_view text)
{
    std::string out;
    for (std::size_t offset = 0; offset < text.size();) {
        auto length = next_character(text, offset).first;
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by one byte lets decoding resume at the next valid character. The bytes E2
            // 82 followed by "a" become two replacement characters and then "a".
            ++offset;
            continue;
        }
        out += text.substr(offset, length);
        offset += length;
    }
    return out;
}

// The words are views into the given text, which must outlive them. For " ab  c", a word starts at
// 1 and ends at the space at 3; the next starts at 5 and is added after the loop, as no space
// closes it.
std::vector<std::string_view> collect_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t offset = 0; offset < text.size();) {
        auto [length, character] = next_character(text, offset);
        bool space = length != 0 && is_white_space(character);
        // Must follow the white space test, which relies on 0 marking an invalid byte. Without a
        // length of 1 the loop would never advance.
        if (length == 0)
            length = 1;
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, offset - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = offset;
        }
        offset += length;
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

// Cuts only between characters: two characters of "héllo" are 3 bytes. Invalid bytes count as one
// each and are copied unchanged.
std::string take_chars(std::string_view text, std::size_t count)
{
    std::size_t offset = 0;
    for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        auto length = next_character(text, offset).first;
        offset += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, offset));
}

}
