/*
 * Checks the overlay's pure geometry and text functions against hand-computed results, with no
 * window or X server involved. Positions start as global coordinates, whose y grows downwards, and
 * are turned into view coordinates, whose y grows upwards from the panel's bottom edge; the box
 * functions then place labels in view space. A box that is "below" something therefore has the
 * smaller y. The expected numbers are literal, so changing a padding, gap or margin in the layout
 * code means reworking them here. Rectangles are compared whole, and the printers in rig.hpp make
 * a mismatch readable.
 */
#include "overlay/layout.hpp"

#include "rig.hpp"

#include <gtest/gtest.h>

namespace velmox_overlay::layout {
namespace {

TEST(Layout, GlobalToViewFlipsWithinTheWindow)
{
    // A panel on a second display to the right, 1024 high, of a main display 1080 high.
    Rect window { 1920, 0, 1280, 1024 };
    // x is 2000 - 1920 = 80. A view rectangle starts at its bottom edge, so its height counts too:
    // y is 1024 - (100 + 20) = 904.
    EXPECT_EQ(global_to_view(Rect { 2000, 100, 50, 20 }, window), (Rect { 80, 904, 50, 20 }));
    // A point has no height to subtract, so the window's bottom-left corner lands exactly on the
    // view's origin.
    EXPECT_EQ(global_to_view(Point { 1920, 1024 }, window), (Point { 0, 0 }));
    // And back to a y-down surface: the same offset from the window's top-left.
    EXPECT_EQ(view_to_cairo(global_to_view(Rect { 2000, 100, 50, 20 }, window), 1024), (Rect { 80, 100, 50, 20 }));
}

TEST(Layout, ElapsedTime)
{
    struct Case {
        std::int64_t seconds;
        char const* text;
    };
    Case const cases[] = {
        { -3, "0:00" }, // the clock behind the start
        { 0, "0:00" },
        { 59, "0:59" },
        { 61, "1:01" },
        { 3599, "59:59" },
        { 3600, "1:00:00" },
        { 36061, "10:01:01" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(elapsed_text(c.seconds), c.text) << c.seconds;
}

TEST(Layout, SizeLabelText)
{
    // The scales are the reverse of those in two_displays: here the first display has two pixels
    // per point, so 1440 x 900 points must read 2880 × 1800px.
    std::vector<DisplayInfo> displays { { 0, 0, 1920, 1080, 2.0, 1 }, { 1920, 0, 1280, 1024, 1.0, 2 } };
    struct Case {
        char const* name;
        Rect selection;
        bool aspect_locked;
        char const* line1;
        char const* line2;
    };
    // Positions are relative to the chosen display, not global. The last case has 20 points on the
    // first display and 80 on the second, so the second is chosen and x becomes 1900 - 1920 = -20.
    Case const cases[] = {
        { "pixels of a scale-2 display, ratio reduced", { 100, 50, 1440, 900 }, false,
            "x 200px  ·  y 100px  ·  2880 × 1800px", "8:5  ·  Display 1 @ 2.00×  ·  A · lock" },
        // Edges rounded outwards: 10.5 to 30.5 covers the pixels 10 to 30.
        { "fractional position on the second display", { 1930.5, 10, 20, 20 }, true,
            "x 10px  ·  y 10px  ·  21 × 20px", "21:20  ·  Display 2 @ 1.00×  ·  A · unlock" },
        { "a square", { 1950, 100, 300, 300 }, false, "x 30px  ·  y 100px  ·  300 × 300px", "1:1  ·  Display 2 @ 1.00×  ·  A · lock" },
        { "mostly on the second display", { 1900, 0, 100, 10 }, false, "x -20px  ·  y 0px  ·  100 × 10px",
            "10:1  ·  Display 2 @ 1.00×  ·  A · lock" },
    };
    for (auto const& c : cases) {
        auto text = size_label_text(c.selection, displays, c.aspect_locked);
        // The result is empty when the selection touches no display, as checked after the loop, so
        // this must stop the test before text is dereferenced.
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->line1, c.line1) << c.name;
        EXPECT_EQ(text->line2, c.line2) << c.name;
    }
    EXPECT_FALSE(size_label_text({ 5000, 0, 10, 10 }, displays, false));
}

TEST(Layout, SizeLabelOnlyOnTheSelectionsDisplay)
{
    auto displays = test::two_displays();
    Rect selection { 100, 100, 300, 200 };
    // These repeat the frames returned by two_displays and have to change along with them.
    Rect first { 0, 0, 1920, 1080 };
    Rect second { 1920, 0, 1280, 1024 };
    EXPECT_TRUE(shows_size_label(selection, displays, first, false, false));
    EXPECT_FALSE(shows_size_label(selection, displays, second, false, false));
    EXPECT_FALSE(shows_size_label(selection, displays, first, true, false)) << "countdown";
    EXPECT_FALSE(shows_size_label(selection, displays, first, false, true)) << "recording";
    EXPECT_TRUE(shows_size_label({ 1950, 10, 50, 50 }, displays, second, false, false));
}

TEST(Layout, SizeLabelBoxPlacement)
{
    // The box adds 16 to the wider line and 14 to the summed heights: 200 + 16 by 28 + 14. With a
    // gap of 6 its y below the selection is 500 - 6 - 42 = 452.
    Rect bounds { 0, 0, 1920, 1080 };
    Size line1 { 200, 14 };
    Size line2 { 150, 14 };
    // Box 216 x 42.
    EXPECT_EQ(size_label_box({ 100, 500, 300, 200 }, bounds, line1, line2, std::nullopt), (Rect { 100, 452, 216, 42 }))
        << "below the selection";
    // Below would give 20 - 48 = -28, outside the view, so the box moves inside at 20 + 6 = 26.
    EXPECT_EQ(size_label_box({ 100, 20, 300, 200 }, bounds, line1, line2, std::nullopt), (Rect { 100, 26, 216, 42 }))
        << "inside the selection, 6 points above its bottom edge";
    EXPECT_EQ(size_label_box({ 1800, 500, 100, 100 }, bounds, line1, line2, std::nullopt), (Rect { 1700, 452, 216, 42 }))
        << "kept 4 points inside the right edge";
    // Spans y 454 to 494 and so overlaps the default box at 452 to 494, which forces the next
    // choice: above, at 500 + 200 + 6 = 706.
    Rect toolbar { 100, 454, 316, 40 };
    EXPECT_EQ(size_label_box({ 100, 500, 300, 200 }, bounds, line1, line2, toolbar), (Rect { 100, 706, 216, 42 }))
        << "above the selection when it would cover the toolbar";
    // The selection's top is at 1070, so above would end at 1070 + 6 + 42 = 1118, past 1080.
    // Inside gives 1070 - 6 - 42 = 1022.
    EXPECT_EQ(size_label_box({ 100, 500, 300, 570 }, bounds, line1, line2, toolbar), (Rect { 100, 1022, 216, 42 }))
        << "inside the selection's top when above would leave the view";
}

TEST(Layout, CountdownDiscStaysBetween40And96)
{
    // The disc stays centred on the selection even when it is wider than it: centre 5 minus half
    // of 40 gives x = -15.
    EXPECT_EQ(countdown_square({ 0, 0, 10, 300 }), (Rect { -15, 130, 40, 40 }));
    EXPECT_EQ(countdown_square({ 0, 0, 100, 300 }), (Rect { 20, 120, 60, 60 }));
    EXPECT_EQ(countdown_square({ 0, 0, 1000, 1000 }), (Rect { 452, 452, 96, 96 }));
    // Part of a second counts as a whole one, so the number shown never runs ahead of the time
    // left.
    EXPECT_EQ(countdown_text(2.01), "3");
    EXPECT_EQ(countdown_text(3), "3");
}

TEST(Layout, TooltipAboveTheToolbarOrBelowAtTheTop)
{
    Rect bounds { 0, 0, 1920, 1080 };
    // Centred on the toolbar's middle, 258 - 100 / 2 = 208, and 7 points above its top at 140. At
    // the top of the view the same gap is kept below instead.
    EXPECT_EQ(tooltip_box({ 100, 100, 316, 40 }, bounds, { 82, 14 }), (Rect { 208, 147, 100, 14 + 7.2 }));
    EXPECT_EQ(tooltip_box({ 100, 1040, 316, 40 }, bounds, { 82, 14 }), (Rect { 208, 1040 - (14 + 7.2) - 7, 100, 14 + 7.2 }));
    // Centring would give x = 8 - 50 = -42, so the left margin of 4 wins.
    EXPECT_EQ(tooltip_box({ -150, 100, 316, 40 }, bounds, { 82, 14 }).x, 4);
}

TEST(Layout, WindowLabelText)
{
    struct Case {
        char const* name;
        SnapTarget window;
        char const* text;
    };
    // The name falls back from title to application to "Window". A title that is empty or only
    // whitespace counts as absent.
    Case const cases[] = {
        { "title", { "Editor", "notes.txt", {}, 1 }, "notes.txt  ·  click to capture  ·  Tab cycles" },
        { "blank title", { "Editor", " \t ", {}, 1 }, "Editor  ·  click to capture  ·  Tab cycles" },
        { "no title", { "Editor", std::nullopt, {}, 1 }, "Editor  ·  click to capture  ·  Tab cycles" },
        { "nothing", { std::nullopt, "", {}, 1 }, "Window  ·  click to capture  ·  Tab cycles" },
        // 42 characters, not bytes: each "é" is two bytes.
        { "long", { std::nullopt, std::string(50, 'a') + "é", {}, 1 }, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  ·  click to capture  ·  Tab cycles" },
        { "wide characters", { std::nullopt, "éééééééééééééééééééééééééééééééééééééééééééé", {}, 1 },
            "éééééééééééééééééééééééééééééééééééééééééé  ·  click to capture  ·  Tab cycles" },
        { "markup stays text", { std::nullopt, "<b>x</b> &amp;", {}, 1 }, "<b>x</b> &amp;  ·  click to capture  ·  Tab cycles" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(window_label_text(c.window), c.text) << c.name;
}

TEST(Layout, WindowLabelAboveTheWindowAndInsideTheView)
{
    Rect bounds { 0, 0, 1920, 1080 };
    EXPECT_EQ(window_label_box({ 100, 100, 400, 300 }, bounds, { 300, 14 }), (Rect { 100, 407, 318, 24 }));
    // Above would end at 1075 + 7 + 24 = 1106, past the view's top, so y becomes 100 - 7 - 24 =
    // 69. A full-screen window leaves room on neither side, and the label is held 4 points inside
    // the corner.
    EXPECT_EQ(window_label_box({ 100, 100, 400, 975 }, bounds, { 300, 14 }), (Rect { 100, 69, 318, 24 })) << "below";
    EXPECT_EQ(window_label_box({ 0, 0, 1920, 1080 }, bounds, { 300, 14 }), (Rect { 4, 4, 318, 24 })) << "a full-screen window";
    EXPECT_EQ(window_label_box({ 0, 0, 100, 100 }, bounds, { 3000, 14 }).width, 1912) << "never wider than the view";
}

TEST(Layout, HintBoxCentredNearTheBottom)
{
    Size lines[3] = { { 200, 16 }, { 260, 16 }, { 210, 16 } };
    // The widest line sets the width, 260 + 24 = 284, and centring gives x = (1920 - 284) / 2 =
    // 818. The height is 3 × 16 + 18 = 66.
    EXPECT_EQ(hint_box({ 0, 0, 1920, 1080 }, lines), (Rect { 818, 72, 284, 66 }));
}

TEST(Layout, LoupePlacementAndSource)
{
    Rect bounds { 0, 0, 1920, 1080 };
    DisplayInfo display { 0, 0, 1920, 1080, 1.0, 1 };
    // Takes the same pointer twice, in global and then in view coordinates: 1080 - 500 = 580. The
    // source is in global coordinates, the boxes in view coordinates.
    auto middle = loupe({ 500, 500 }, { 500, 580 }, bounds, display);
    EXPECT_EQ(middle.image, (Rect { 524, 440, 120, 120 }));
    EXPECT_EQ(middle.box, (Rect { 520, 406, 128, 158 }));
    EXPECT_EQ(middle.caption, (Rect { 524, 410, 120, 24 }));
    // 15 points centred on the pointer, 500 - 7.5, fill the 120-point image at 8 points each,
    // which is also the grid step.
    EXPECT_EQ(middle.source, (Rect { 492.5, 492.5, 15, 15 }));
    EXPECT_EQ(middle.grid_step, 8);
    EXPECT_EQ(middle.caption_text, "x 500px  ·  y 500px  ·  8×");

    auto right_edge = loupe({ 1915, 500 }, { 1915, 580 }, bounds, display);
    EXPECT_EQ(right_edge.image.x, 1915 - 144) << "to the left of the pointer";
    // Centring would reach past the display, so the square is pushed back to 1920 - 15 = 1905 and
    // the pointer is no longer in its middle.
    EXPECT_EQ(right_edge.source.x, 1905);

    auto bottom_edge = loupe({ 500, 1075 }, { 500, 5 }, bounds, display);
    EXPECT_EQ(bottom_edge.box.y, 0) << "the loupe itself 4 points above the bottom";
    EXPECT_EQ(bottom_edge.image.y, 34);
    EXPECT_EQ(bottom_edge.source.y, 1065) << "the square stays on the display";

    auto top_left = loupe({ 0, 0 }, { 0, 1080 }, bounds, display);
    EXPECT_EQ(top_left.source, (Rect { 0, 0, 15, 15 }));

    DisplayInfo retina { 1920, 0, 1280, 1024, 2.0, 2 };
    auto scaled = loupe({ 1920 + 100.25, 40 }, { 100.25, 984 }, bounds, retina);
    // A point still covers 8 points of the image but holds two pixels at scale 2, so the lines are
    // 8 / 2 = 4 apart.
    EXPECT_EQ(scaled.grid_step, 4) << "one line per pixel";
    EXPECT_EQ(scaled.caption_text, "x 201px  ·  y 80px  ·  8×") << "200.5 rounds away from zero";
}

TEST(Layout, ShortcutPanel)
{
    auto rows = shortcut_rows();
    // Must stop the test on a mismatch, because front and back are undefined on an empty vector.
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().key, "click a window");
    EXPECT_EQ(rows.back().description, "cancel");
    Rect panel = help_panel({ 0, 0, 1920, 1080 }, 100, 300);
    // Twenty rows of 21 plus 32 of padding make the height 452, and centring puts the panel's top
    // at 314 + 452 = 766. Rows are measured down from that top, so later rows have smaller y.
    EXPECT_EQ(panel, (Rect { 737, 314, 446, 452 }));
    EXPECT_EQ(help_row_y(panel, 0), 766 - 16 - 21 + 4);
    EXPECT_EQ(help_row_y(panel, 19), 766 - 16 - 420 + 4);
}

}
}
