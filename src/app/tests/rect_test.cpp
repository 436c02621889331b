/*
 * Checks the command line's number parsers against tables that pair an input text with its
 * expected outcome, one loop per table. Rectangle cases compare either the parsed value or the
 * complete error report, so a change in wording fails them too. Plain number cases compare the
 * value alone, with an empty optional standing for a refused text.
 */
#include "app/cli/number.hpp"
#include "app/cli/rect.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmox::cli {
namespace {

using velmox_core::display::Rect;

TEST(ParseRect, ReadsFourNumbersOrSaysWhatIsWrong)
{
    struct Case {
        std::string_view text;
        std::optional<Rect> rect;
        std::string_view error; // the full report
    };
    // The errors show the order of the checks: "1,2,3,4," splits into five pieces, yet the report
    // is about the empty one, so pieces are parsed before they are counted. Blanks around a piece
    // are accepted here, although parse_float itself refuses " 1" and "1 ".
    Case const cases[] = {
        { "10,10,200,100", Rect { 10, 10, 200, 100 }, "" },
        { " 10 ,\t10, 200 ,100 ", Rect { 10, 10, 200, 100 }, "" },
        { "-1512,-20.5,0.5,1e3", Rect { -1512, -20.5, 0.5, 1000 }, "" },
        { "+1,2,3,4", Rect { 1, 2, 3, 4 }, "" },
        { "1,2,3", std::nullopt, "expected x,y,w,h — got 3 value(s)" },
        { "1,2,3,4,5", std::nullopt, "expected x,y,w,h — got 5 value(s)" },
        // The empty piece after a trailing comma is not a number.
        { "1,2,3,4,", std::nullopt, "rect components must be numbers\n\nCaused by:\n    cannot parse float from empty string" },
        { "", std::nullopt, "rect components must be numbers\n\nCaused by:\n    cannot parse float from empty string" },
        { "1,2,wide,4", std::nullopt, "rect components must be numbers\n\nCaused by:\n    invalid float literal" },
        { "1,2,0x10,4", std::nullopt, "rect components must be numbers\n\nCaused by:\n    invalid float literal" },
        { "0,0,0,-5", std::nullopt, "rect width and height must be positive (got 0×-5)" },
        { "0,0,100,-0.25", std::nullopt, "rect width and height must be positive (got 100×-0.25)" },
        { "0,0,-1e20,1", std::nullopt, "rect width and height must be positive (got -100000000000000000000×1)" },
        { "0,0,inf,10", std::nullopt, "rect components must be finite numbers" },
        { "nan,0,10,10", std::nullopt, "rect components must be finite numbers" },
    };
    for (auto const& c : cases) {
        auto rect = parse_rect(c.text);
        if (c.rect) {
            ASSERT_TRUE(rect) << c.text << ": " << rect.error().full();
            EXPECT_EQ(*rect, *c.rect) << c.text;
            continue;
        }
        ASSERT_FALSE(rect) << c.text;
        EXPECT_EQ(rect.error().report(), c.error) << c.text;
    }
}

TEST(CommandLineNumbers, DecimalSyntaxOnly)
{
    struct FloatCase {
        std::string_view text;
        std::optional<double> value;
    };
    // Magnitudes out of range are not errors: 1e400 becomes infinity and 1e-400 becomes zero. A
    // caller that needs a finite number has to check for it, as the rectangle cases above expect.
    FloatCase const floats[] = {
        { "2.5", 2.5 }, { "+2.5", 2.5 }, { "-3", -3 }, { ".5", 0.5 }, { "5.", 5 }, { "1E2", 100 },
        { "1e400", HUGE_VAL }, { "-1e400", -HUGE_VAL }, { "1e-400", 0.0 },
        { "", std::nullopt }, { "+", std::nullopt }, { "+-1", std::nullopt }, { " 1", std::nullopt },
        { "1 ", std::nullopt }, { "0x1p3", std::nullopt }, { "nan(1)", std::nullopt }, { "1,5", std::nullopt },
    };
    for (auto const& c : floats) {
        auto value = parse_float(c.text);
        EXPECT_EQ(value ? std::optional(*value) : std::nullopt, c.value) << c.text;
    }
    struct IntegerCase {
        std::string_view text;
        std::optional<std::uint32_t> value;
    };
    // 4294967295 is the largest 32-bit value; one more is refused rather than wrapped to 0. A plus
    // sign and leading zeros pass, but a minus sign does not, even in "-0".
    IntegerCase const integers[] = {
        { "0", 0 }, { "+60", 60 }, { "007", 7 }, { "4294967295", 4294967295u },
        { "4294967296", std::nullopt }, { "-0", std::nullopt }, { "1.0", std::nullopt }, { "", std::nullopt },
        { " 1", std::nullopt },
    };
    for (auto const& c : integers) {
        auto value = parse_u32(c.text);
        EXPECT_EQ(value ? std::optional(*value) : std::nullopt, c.value) << c.text;
    }
}

}
}
