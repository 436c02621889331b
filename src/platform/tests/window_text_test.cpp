/*
 * Runs clean_foreign_text over a table of inputs and byte limits and compares each result exactly,
 * printing the case's name when one fails.
 */
#include "platform/window_list.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace velmox::platform {
namespace {

TEST(CleanForeignText, KeepsValidTextAndDefusesTheRest)
{
    struct Case {
        char const* name;
        // A plain literal converts only up to its first NUL, so the embedded NUL input needs the
        // sv suffix to keep all 3 bytes.
        std::string_view input;
        // Counts bytes, not characters: é takes two, so a limit of 5 keeps two of three and drops
        // the one that would be split.
        std::size_t max_bytes;
        std::string_view output;
    };
    using namespace std::string_view_literals;
    Case const cases[] = {
        { "plain and accented text", "Résumé — 日本 🎉", 1024, "Résumé — 日本 🎉" },
        { "line breaks and tabs become spaces", "a\nb\r\nc\td", 1024, "a b  c d" },
        { "other controls are dropped, C1 included", "a\x01\x1b[31mb\x7f\xc2\x85" "c", 1024, "a[31mbc" },
        { "a stray byte becomes one replacement", "ok\xff!", 1024, "ok\uFFFD!" },
        { "a truncated sequence at the end", "end\xe2\x82", 1024, "end\uFFFD\uFFFD" },
        // Overlong encodings and surrogates are malformed, not alternative spellings.
        { "overlong slash", "\xc0\xaf", 1024, "\uFFFD\uFFFD" },
        { "encoded surrogate", "\xed\xa0\x80", 1024, "\uFFFD\uFFFD\uFFFD" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", 1024, "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "an embedded NUL is dropped", "a\0b"sv, 1024, "ab" },
        { "cut at a character boundary", "ééé", 5, "éé" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(clean_foreign_text(c.input, c.max_bytes), c.output) << c.name;
}

}
}
