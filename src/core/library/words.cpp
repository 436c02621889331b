/*
 * Walks text by handing text::next_scalar a byte position that it moves past one scalar value per
 * call, so the loops here do not advance it themselves. Words come back as views into the caller's
 * text and are valid only as long as that text; collapse_white_space builds its own string from
 * them.
 */
#include "core/library/words.hpp"

#include "core/text/unicode.hpp"

namespace velmox_core::library {

std::vector<std::string_view> collect_words(std::string_view value)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t position = 0; position < value.size();) {
        std::size_t const at = position;
        bool const space = text::is_white_space(text::next_scalar(value, position));
        if (space && start != std::string_view::npos) {
            words.push_back(value.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    // A word that reaches the end has no white space after it to close it: for "ab c" the loop
    // adds "ab" and leaves start at 3, and "c" is added here.
    if (start != std::string_view::npos)
        words.push_back(value.substr(start));
    return words;
}

std::string collapse_white_space(std::string_view value)
{
    std::string collapsed;
    for (auto word : collect_words(value)) {
        if (!collapsed.empty())
            collapsed += ' ';
        collapsed += word;
    }
    return collapsed;
}

std::string take_chars(std::string_view value, std::size_t count)
{
    std::size_t position = 0;
    for (std::size_t taken = 0; taken < count && position < value.size(); ++taken)
        text::next_scalar(value, position);
    return std::string(value.substr(0, position));
}

std::size_t count_chars(std::string_view value)
{
    std::size_t count = 0;
    for (std::size_t position = 0; position < value.size(); ++count)
        text::next_scalar(value, position);
    return count;
}

bool is_control_character(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}
