/*
 * Checks the selection geometry with tables of rectangles and numbers, without a view or shared
 * state: the handle under a point, the effect of a drag, snapping, the toolbar's place and its
 * buttons. Handles are numbered 0 to 7 clockwise from the top left, and 8 stands for the inside.
 * hit_test gives that number, and apply_drag and snap_for_handle take it to decide which edges
 * move.
 */
#include "overlay/selection.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace velmox_overlay::selection {
namespace {

void expect_rect(Rect const& actual, Rect const& expected, char const* name)
{
    // The results come from floating-point sums, such as 0 + 92.1 for a right edge, so they are
    // compared within 1e-9 rather than exactly.
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << name;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << name;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << name;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << name;
}

TEST(HitTest, HandlesCornersFirstThenMidpointsThenInside)
{
    Rect const box { 100, 100, 200, 100 };
    struct Case {
        char const* name;
        Rect rect;
        Point point;
        int handle;
    };
    // The tolerance of 11 applies to each axis by itself: (89, 89) is 11 away from the corner both
    // ways and still hits it, though the straight distance is about 15.6. The result -1 means
    // neither a handle nor the inside.
    Case const cases[] = {
        { "top left", box, { 100, 100 }, 0 },
        { "top midpoint", box, { 200, 95 }, 1 },
        { "top right", box, { 305, 92 }, 2 },
        { "right midpoint", box, { 305, 150 }, 3 },
        { "bottom right", box, { 300, 200 }, 4 },
        { "bottom midpoint", box, { 210, 205 }, 5 },
        { "bottom left", box, { 95, 208 }, 6 },
        { "left midpoint", box, { 95, 150 }, 7 },
        { "inside", box, { 150, 130 }, 8 },
        // The right edge away from its midpoint and the corners is no handle, only inside.
        { "right edge away from the midpoint", box, { 300, 120 }, 8 },
        { "exactly the tolerance from the corner", box, { 89, 89 }, 0 },
        { "a little beyond the tolerance", box, { 88.9, 89 }, -1 },
        { "top edge away from the midpoint, outside", box, { 150, 95 }, -1 },
        // On a small rectangle every handle is near; the top-left corner is tested first.
        { "centre of a 10 x 10 rectangle", { 0, 0, 10, 10 }, { 5, 5 }, 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(hit_test(c.rect, c.point, 11), c.handle) << c.name;
}

// The minimum is 8 points a side, and whatever the drag holds still stays in place. Pulling the
// top-left corner of (100, 100, 50, 50) by 45 would leave 5 x 5, so the result is 8 x 8 with its
// far corner still at (150, 150), which puts it at (142, 142). About the centre, 20 less 8 on both
// sides leaves 4, which is widened to 8 around x = 110 and so starts at 106.
TEST(ApplyDrag, MovesResizesFlipsLocksAndKeepsTheMinimum)
{
    struct Case {
        char const* name;
        Rect start;
        std::uint8_t handle;
        DragOptions options;
        double dx, dy;
        Rect expected;
    };
    // The two options are the aspect lock and the drag about the centre, in that order. With the
    // lock, the corner of 200 x 100 dragged by (50, 5) takes its height from the new width of 250,
    // so 125 and not 105. The bottom edge dragged by 50 gives 300 x 150, spread evenly about the
    // old middle at x = 100, so from -50.
    Case const cases[] = {
        { "move", { 10, 10, 20, 20 }, 8, {}, 5, -3, { 15, 7, 20, 20 } },
        { "move ignores the aspect lock", { 10, 10, 20, 20 }, 8, { true, true }, 5, -3, { 15, 7, 20, 20 } },
        { "bottom-right corner", { 0, 0, 100, 50 }, 4, {}, 20, 10, { 0, 0, 120, 60 } },
        { "top-left corner", { 100, 100, 100, 50 }, 0, {}, -10, -20, { 90, 80, 110, 70 } },
        { "left edge dragged past the right edge flips", { 100, 100, 100, 50 }, 7, {}, 300, 0, { 200, 100, 200, 50 } },
        { "right edge about the centre", { 100, 100, 100, 100 }, 3, { false, true }, 10, 0, { 90, 100, 120, 100 } },
        { "corner with aspect lock", { 0, 0, 200, 100 }, 4, { true, false }, 50, 5, { 0, 0, 250, 125 } },
        { "top-left corner with aspect lock keeps the bottom-right", { 0, 0, 200, 100 }, 0, { true, false }, -50, -5, { -50, -25, 250, 125 } },
        { "bottom edge with aspect lock is centred horizontally", { 0, 0, 200, 100 }, 5, { true, false }, 0, 50, { -50, 0, 300, 150 } },
        { "left edge with aspect lock is centred vertically", { 100, 0, 200, 100 }, 7, { true, false }, -100, 0, { 0, -25, 300, 150 } },
        { "aspect lock about the centre keeps the centre", { 100, 100, 200, 100 }, 4, { true, true }, 50, 5, { 50, 75, 300, 150 } },
        { "aspect lock ignored below one point high", { 0, 0, 200, 0.5 }, 4, { true, false }, 50, 20, { 0, 0, 250, 20.5 } },
        { "shrinking with the top-left corner keeps the bottom-right", { 100, 100, 50, 50 }, 0, {}, 45, 45, { 142, 142, 8, 8 } },
        { "shrinking with the bottom-right corner keeps the top-left", { 100, 100, 50, 50 }, 4, {}, -45, -48, { 100, 100, 8, 8 } },
        { "shrinking about the centre", { 100, 100, 20, 20 }, 3, { false, true }, -8, 0, { 106, 100, 8, 20 } },
    };
    for (auto const& c : cases)
        expect_rect(apply_drag(c.start, c.handle, c.options, c.dx, c.dy), c.expected, c.name);
}

// The axes snap separately, and an unset guide means that its axis did not snap.
TEST(SnapForHandle, SnapsTheMovedEdgesWithinTheThreshold)
{
    std::vector<Rect> const window_and_display = { { 100, 100, 300, 200 }, { 0, 0, 1000, 800 } };
    struct Case {
        char const* name;
        std::vector<Rect> snap_rects;
        Rect rect;
        std::uint8_t handle;
        SnapResult expected;
    };
    // A right edge at 102 is 2 away from both 100 and 104 and takes 100, which comes first in the
    // list. In a move both sides compete: from 104 to 398 the gaps are 4 and 2, so the right edge
    // goes to 400 and x to 106. For the minimum width, the left edge at 95 meets the guide at 100,
    // but the right edge stays at 99, so the result starts at 91.
    Case const cases[] = {
        { "right edge 7.9 from a window's left edge snaps", window_and_display, { 0, 500, 92.1, 50 }, 3, { 100.0, std::nullopt, { 0, 500, 100, 50 } } },
        { "right edge 8.1 from it does not", window_and_display, { 0, 500, 91.9, 50 }, 3, { std::nullopt, std::nullopt, { 0, 500, 91.9, 50 } } },
        { "equal distances: the earlier window wins", { { 100, 0, 10, 10 }, { 104, 0, 10, 10 } }, { 0, 500, 102, 50 }, 3, { 100.0, std::nullopt, { 0, 500, 100, 50 } } },
        { "window edges come before display edges", { { 500, 0, 100, 100 }, { 0, 0, 504, 800 } }, { 0, 500, 502, 50 }, 3, { 500.0, std::nullopt, { 0, 500, 500, 50 } } },
        { "left edge keeps at least 8 points", window_and_display, { 95, 500, 4, 50 }, 7, { 100.0, std::nullopt, { 91, 500, 8, 50 } } },
        { "top edge", window_and_display, { 500, 105, 50, 100 }, 1, { std::nullopt, 100.0, { 500, 100, 50, 105 } } },
        { "bottom-right corner snaps both", window_and_display, { 500, 500, 495, 297 }, 4, { 1000.0, 800.0, { 500, 500, 500, 300 } } },
        { "a right edge handle does not snap the left edge", window_and_display, { 102, 500, 50, 50 }, 3, { std::nullopt, std::nullopt, { 102, 500, 50, 50 } } },
        { "move: equal distances snap the left edge", window_and_display, { 103, 500, 294, 50 }, 8, { 100.0, std::nullopt, { 100, 500, 294, 50 } } },
        { "move: a strictly nearer right edge", window_and_display, { 104, 500, 294, 50 }, 8, { 400.0, std::nullopt, { 106, 500, 294, 50 } } },
        { "move: a nearer bottom edge", window_and_display, { 500, 92, 50, 206 }, 8, { std::nullopt, 300.0, { 500, 94, 50, 206 } } },
    };
    for (auto const& c : cases) {
        auto result = snap_for_handle(c.rect, c.handle, c.snap_rects, 8);
        // The guides can be compared exactly, since they are whole-numbered edges of the snap
        // rectangles.
        EXPECT_EQ(result.guide_x, c.expected.guide_x) << c.name;
        EXPECT_EQ(result.guide_y, c.expected.guide_y) << c.name;
        expect_rect(result.rect, c.expected.rect, c.name);
    }
}

TEST(PlaceToolbar, TriesBelowAboveRightLeftThenInside)
{
    Rect const display { 0, 0, 1000, 800 };
    struct Case {
        char const* name;
        Rect display;
        Rect selection;
        Rect expected;
    };
    // Below the selection that ends at 790 there is no room: clamped to the display, the toolbar
    // would start at 760 and cover it, so it goes above, to 750 - 6 - 40 = 704. A clamp that
    // covers nothing is accepted: at the left edge, x = 50 - 158 = -108 becomes 0.
    Case const cases[] = {
        { "below, centred", display, { 400, 300, 200, 100 }, { 342, 406, 316, 40 } },
        { "above when below would overlap after the clamp", display, { 400, 750, 200, 40 }, { 342, 704, 316, 40 } },
        { "narrow selection at the left edge: below, clamped right", display, { 0, 300, 100, 100 }, { 0, 406, 316, 40 } },
        { "full height: right", display, { 0, 0, 500, 800 }, { 506, 380, 316, 40 } },
        { "full height at the right: left", display, { 600, 0, 400, 800 }, { 278, 380, 316, 40 } },
        { "whole display: inside, gap above the bottom", display, { 0, 0, 1000, 800 }, { 342, 754, 316, 40 } },
        { "display smaller than the toolbar: shrunk to fit", { 0, 0, 200, 100 }, { 0, 0, 200, 100 }, { 0, 54, 200, 40 } },
        { "second display", { 1000, 0, 1000, 800 }, { 1400, 300, 200, 100 }, { 1342, 406, 316, 40 } },
    };
    for (auto const& c : cases)
        expect_rect(place_toolbar(c.selection, c.display, 316, 40, 6), c.expected, c.name);
}

// The order matters because positions follow from the index. Seven buttons of 44 points and two
// margins of 4 make the width of 316 used above.
TEST(Buttons, NormalAndRecordingToolbars)
{
    auto normal = buttons(false, false);
    std::vector<ToolbarButtonKind> kinds;
    for (auto const& button : normal)
        kinds.push_back(button.kind);
    EXPECT_EQ(kinds, (std::vector { ToolbarButtonKind::CaptureNow, ToolbarButtonKind::CaptureAfterCountdown, ToolbarButtonKind::Record,
                         ToolbarButtonKind::ToggleCamera, ToolbarButtonKind::ScrollingCapture, ToolbarButtonKind::StartOver, ToolbarButtonKind::Cancel }));
    EXPECT_EQ(normal[3], (ToolbarButton { "◎", "Include camera + microphone", ToolbarButtonKind::ToggleCamera, false }));
    EXPECT_EQ(normal[4].label, "Capture scrolling content — start at the top");

    auto with_camera = buttons(false, true);
    // The last field is true while the camera is on, and the label changes with it.
    EXPECT_EQ(with_camera[3], (ToolbarButton { "◎", "Camera + microphone included", ToolbarButtonKind::ToggleCamera, true }));

    // While recording, the list holds the stop button alone, even with the camera on, and that
    // button keeps the kind Record.
    EXPECT_EQ(buttons(true, true), (std::vector { ToolbarButton { "■", "Stop recording", ToolbarButtonKind::Record, false } }));
}

}
}
