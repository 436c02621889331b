/*
 * Checks which of two side-by-side displays display_for_rect picks for a rectangle, judged by
 * shared area.
 */
#include "core/display.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace velmox_core::display {
namespace {

TEST(DisplayForRect, PicksLargestOverlapLaterOnTie)
{
    std::vector<DisplayInfo> const pair = {
        { 0, 0, 1000, 800, 1.0, 1 },
        { 1000, 0, 1000, 800, 1.0, 2 },
    };
    struct Case {
        char const* name;
        Rect rect;
        std::optional<std::uint32_t> id;
    };
    // Worked example: x 900 to 1200 shares 100 columns with the first display and 200 with the
    // second, so id 2 wins. Edges that merely touch share no area, so they select nothing.
    Case const cases[] = {
        { "inside first", { 10, 10, 100, 100 }, 1 },
        { "mostly second", { 900, 0, 300, 100 }, 2 },
        { "split evenly picks the later", { 900, 0, 200, 100 }, 2 },
        { "touching the right edge only", { 2000, 0, 50, 50 }, std::nullopt },
        { "touching the shared edge from the left", { 950, 0, 50, 50 }, 1 },
        { "outside everything", { -500, -500, 100, 100 }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto found = display_for_rect(pair, c.rect);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.name;
    }
    EXPECT_FALSE(display_for_rect({}, { 0, 0, 10, 10 }));
}

}
}
