#include "core/text/unicode.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace velmox_core::text {
namespace {

TEST(ToUtf8Lossy, ReplacesEachMaximalIllFormedPart)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    using namespace std::string_view_literals;
    constexpr Case cases[] = {
        { "plain é 😀", "plain é 😀" },
        { "a\xFF" "b", "a\uFFFDb" },
        // A truncated four-byte sequence is one replacement.
        { "\xF0\x9F\x98", "\uFFFD" },
        // E0 80 could never begin a valid sequence: each byte is replaced on its own.
        { "\xE0\x80", "\uFFFD\uFFFD" },
        // Encoded surrogates and overlong forms are ill-formed too.
        { "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" },
        { "\xC0\xAF", "\uFFFD\uFFFD" },
        { "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "nul\0kept"sv, "nul\0kept"sv },
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_utf8_lossy(c.input), c.expected);
}

TEST(TrimWhiteSpace, UsesTheUnicodeWhiteSpaceProperty)
{
    EXPECT_EQ(trim_white_space("\u3000\u00a0 \t\nab c\u2029\r\n"), "ab c");
    EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x"); // zero-width space is not white space
    EXPECT_EQ(trim_white_space(" \u2003 "), "");
}

TEST(Nfkc, NormalisesCompatibilityForms)
{
    EXPECT_EQ(nfkc("ＡＢＣ ﬁ ①"), "ABC fi 1");
    EXPECT_EQ(nfkc("e\u0301"), "é");
    EXPECT_EQ(nfkc("bad\xFF"), "bad\uFFFD");
}

}
}
