/*
 * Checks that an argument list is printed as a bracketed list of quoted, escaped strings, with
 * invalid UTF-8 replaced.
 */
#include "app/application/argument_list.hpp"

#include <gtest/gtest.h>

namespace velmox::application {
namespace {

TEST(ArgumentList, QuotesAndEscapesLikeAStringLiteral)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string_view text;
    };
    // "\xe2\x82" is one cut-off character and gives one replacement, but in "\xed\xa0\x80", a
    // surrogate, no byte can join the one before it, so it gives three.
    Case const cases[] = {
        { {}, "[]" },
        { { "/Applications/Velmox.app/Contents/MacOS/velmox", "doctor" },
            R"(["/Applications/Velmox.app/Contents/MacOS/velmox", "doctor"])" },
        { { "" }, R"([""])" },
        { { "say \"hi\"\\", "a\nb\tc\rd" }, R"(["say \"hi\"\\", "a\nb\tc\rd"])" },
        { { "\x1b[0m", "\x7f" }, R"(["\u{1b}[0m", "\u{7f}"])" },
        { { "it's", "café ×" }, R"(["it's", "café ×"])" },
        // Not UTF-8: each broken sequence reads as one replacement character.
        { { "a\xff" "b", "\xe2\x82", "\xed\xa0\x80" }, "[\"a\xef\xbf\xbd" "b\", \"\xef\xbf\xbd\", \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"]" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(format_argument_list(c.arguments), c.text);
}

}
}
