#include "core/display.hpp"

#include "desktop_fixture.hpp"
#include "platform/display_list.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace velmox_core::display {
namespace {

using velmox::platform::Monitor;

TEST(ActiveDisplays, PrimaryComesFirstAtTheOriginWhenItIsNotLeftmost)
{
    test::TwoMonitorDesktop desktop;
    std::vector<DisplayInfo> const expected = {
        { 0, 0, 1280, 1024, 1.0, desktop.right_id() },
        { -1280, 0, 1280, 1024, 1.0, desktop.left_id() },
    };
    EXPECT_EQ(active_displays(), expected);
}

TEST(ActiveDisplays, UnreachableServerGivesAnEmptyList)
{
    // Not a display name at all, so no server of the machine can answer it.
    setenv("DISPLAY", "no-display-here", 1);
    EXPECT_TRUE(active_displays().empty());
}

TEST(DisplaysFromMonitors, MainDisplayFirstAndAtMostSixteen)
{
    EXPECT_TRUE(displays_from_monitors({}).empty());

    // Without a primary monitor the first one is the main display.
    std::vector<Monitor> const plain = { { 7, { 100, 50, 800, 600 }, false }, { 8, { 900, 0, 1024, 768 }, false } };
    std::vector<DisplayInfo> const plain_expected = { { 0, 0, 800, 600, 1.0, 7 }, { 800, -50, 1024, 768, 1.0, 8 } };
    EXPECT_EQ(displays_from_monitors(plain), plain_expected);

    // Twenty monitors, the last one primary: it leads, followed by the first fifteen.
    std::vector<Monitor> many;
    for (std::uint32_t i = 0; i < 20; ++i)
        many.push_back({ i + 1, { int(i) * 100, 0, 100, 100 }, i == 19 });
    auto displays = displays_from_monitors(many);
    ASSERT_EQ(displays.size(), max_displays);
    EXPECT_EQ(displays.front(), (DisplayInfo { 0, 0, 100, 100, 1.0, 20 }));
    EXPECT_EQ(displays[1], (DisplayInfo { -1900, 0, 100, 100, 1.0, 1 }));
    EXPECT_EQ(displays.back().id, 15u);
}

}
}
