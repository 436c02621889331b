/*
 * Checks the shared state behind the views: which rectangles are usable, what creation fills in,
 * where the toolbar goes, when its panel shows and when the loupe takes a snapshot. The tests set
 * fields directly and then call the relayout or redraw themselves, since an assignment alone
 * updates neither the toolbar rectangle nor the panels. Time is rig.now, which a test moves
 * forward by hand.
 */
#include "overlay/state.hpp"

#include "rig.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmox_overlay::state {
namespace {

using test::Rig;

TEST(IsUsable, EdgesRoundedOutwardsMustSpanAPoint)
{
    struct Case {
        char const* name;
        Rect rect;
        bool usable;
    };
    // Left and top edges round down, right and bottom edges up. So 10.3 to 10.7 becomes 10 to 11
    // and is usable, and even zero width at 10.2 becomes 10 to 11, while zero width at 10 stays 10
    // to 10 and is not.
    Case const cases[] = {
        { "0.4 wide and high at 10.3", { 10.3, 10.3, 0.4, 0.4 }, true },
        { "0.4 wide at 10.2 (10.2 to 10.6 rounds to 10 and 11)", { 10.2, 10, 0.4, 5 }, true },
        { "zero width at 10.2", { 10.2, 10, 0, 5 }, true },
        { "zero width at a whole point", { 10, 10, 0, 5 }, false },
        { "zero height at a whole point", { 10, 10, 5, 0 }, false },
        { "zero height at 10.3", { 10, 10.3, 5, 0 }, true },
        { "one point", { 10, 10, 1, 1 }, true },
        { "not a number", { std::nan(""), 10, 5, 5 }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_usable(c.rect), c.usable) << c.name;
}

TEST(SharedCreate, SnapRectsAreWindowFramesThenDisplays)
{
    auto shared = Shared::create({
        .displays = test::two_displays(),
        .mode = SelectionMode::Keep,
        .flip_height = 1080,
        .pointer = Point { 5, 6 },
        .initial_selection = Rect { 1900, 10, 100, 100 },
        .snap_targets = { { "Files", "Home", { 10, 20, 300, 200 }, 7 } },
        .clock = [] { return Instant {}; },
        .capturer = nullptr,
    });
    auto const& s = shared->state;
    // Windows must come first: a tie in snapping goes to the earlier rectangle, so a window edge
    // beats a display edge at the same distance.
    EXPECT_EQ(s.snap_rects, (std::vector<Rect> { { 10, 20, 300, 200 }, { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } }));
    // The initial selection lies mostly on the second display, which confines it.
    EXPECT_EQ(s.selection_display, (Rect { 1920, 0, 1280, 1024 }));
    EXPECT_EQ(s.pointer, (Point { 5, 6 }));
    EXPECT_EQ(s.outcome.action, OverlayAction::Undecided);
    EXPECT_EQ(s.mode, SelectionMode::Keep);
    EXPECT_FALSE(s.toolbar);
}

TEST(RelayoutToolbar, OnlyInKeepModeBesideAUsableSelection)
{
    std::vector<Rect> const displays = { { 0, 0, 1000, 800 }, { 1000, 0, 1000, 800 } };
    struct Case {
        char const* name;
        SelectionMode mode;
        std::optional<Rect> selection;
        bool recording;
        std::vector<Rect> displays;
        std::optional<Rect> toolbar;
    };
    // A selection from x = 900 to 1200 has 100 points on the first display and 200 on the second,
    // which wins. Below it the toolbar would end at 846, past 800, so it goes above, to 700 - 46 =
    // 654, and its x of 892 is clamped to 1000.
    Case const cases[] = {
        { "keep mode, below the selection", SelectionMode::Keep, Rect { 400, 300, 200, 100 }, false, displays, Rect { 342, 406, 316, 40 } },
        { "recording: one button and the elapsed time", SelectionMode::Keep, Rect { 400, 300, 200, 100 }, true, displays, Rect { 442, 406, 116, 40 } },
        { "decide on release never has a toolbar", SelectionMode::DecideOnRelease, Rect { 400, 300, 200, 100 }, false, displays, std::nullopt },
        { "control keeps never has a toolbar", SelectionMode::ControlKeeps, Rect { 400, 300, 200, 100 }, false, displays, std::nullopt },
        { "no selection", SelectionMode::Keep, std::nullopt, false, displays, std::nullopt },
        { "unusable selection", SelectionMode::Keep, Rect { 400, 300, 0, 100 }, false, displays, std::nullopt },
        { "no displays", SelectionMode::Keep, Rect { 400, 300, 200, 100 }, false, {}, std::nullopt },
        { "mostly on the second display", SelectionMode::Keep, Rect { 900, 700, 300, 100 }, false, displays, Rect { 1000, 654, 316, 40 } },
        // Equal parts on both displays: the later display holds the toolbar.
        { "split evenly", SelectionMode::Keep, Rect { 900, 700, 200, 100 }, false, displays, Rect { 1000, 654, 316, 40 } },
        { "off every display: the first", SelectionMode::Keep, Rect { 3000, 300, 200, 100 }, false, displays, Rect { 684, 406, 316, 40 } },
    };
    for (auto const& c : cases) {
        OverlayState s;
        s.mode = c.mode;
        s.selection = c.selection;
        s.recording = c.recording;
        // A stale rectangle is set first, so the rows without a toolbar show that the old one is
        // removed.
        s.toolbar = Rect { 1, 2, 3, 4 };
        s.relayout_toolbar(c.displays);
        EXPECT_EQ(s.toolbar, c.toolbar) << c.name;
    }
}

// The test lays out the toolbar just once. After that the drag, the countdown and the mode decide
// whether the panel shows, and the panel follows a change only at the next redraw.
TEST(SyncToolbarPanel, ShownOnlyInKeepModeWithoutDragOrPendingCountdown)
{
    Rig rig(SelectionMode::Keep);
    auto& s = rig.state();
    s.selection = Rect { 400, 300, 200, 100 };
    s.relayout_toolbar(rig.shared->display_bounds());
    rig.shared->redraw_all();
    EXPECT_TRUE(rig.toolbar_panel->visible);
    EXPECT_EQ(rig.toolbar_panel->frame, s.toolbar);
    EXPECT_EQ(rig.selection_panels[1]->marks, 1);

    s.drag = Drag {};
    rig.shared->redraw_all();
    EXPECT_FALSE(rig.toolbar_panel->visible);
    s.drag.reset();

    s.countdown = Countdown::start(3, rig.now);
    rig.shared->redraw_all();
    EXPECT_FALSE(rig.toolbar_panel->visible);
    // A countdown whose deadline has passed no longer hides the toolbar.
    rig.now += std::chrono::seconds(3);
    rig.shared->redraw_all();
    EXPECT_TRUE(rig.toolbar_panel->visible);

    s.mode = SelectionMode::ControlKeeps;
    rig.shared->redraw_all();
    EXPECT_FALSE(rig.toolbar_panel->visible);

    int marks = rig.toolbar_panel->marks;
    // Marks the toolbar panel for drawing once, even while it is hidden.
    rig.shared->redraw_toolbar();
    EXPECT_EQ(rig.toolbar_panel->marks, marks + 1);
}

TEST(WindowIds, SelectionPanelsThenToolbarPanel)
{
    Rig rig(SelectionMode::Keep);
    // The rig numbers the selection panels 101 and 102 and the toolbar panel 200. The loupe test
    // expects the same list as the windows to leave out of a capture.
    EXPECT_EQ(rig.shared->window_ids(), (std::vector<std::uint32_t> { 101, 102, 200 }));
    // What closing the overlay does to the shared state.
    rig.shared->panels.clear();
    // With the toolbar panel gone as well, the list must come back empty rather than use a null
    // panel.
    rig.shared->toolbar_panel.reset();
    EXPECT_TRUE(rig.shared->window_ids().empty());
}

TEST(EnsureLoupeSnapshot, OncePerDisplayLeavingOutTheOverlay)
{
    Rig rig(SelectionMode::Keep);
    rig.shared->ensure_loupe_snapshot({ 10, 10 });
    // This point is on the same display as the one before, so the snapshot already taken is
    // enough.
    rig.shared->ensure_loupe_snapshot({ 1900, 1000 });
    EXPECT_EQ(rig.captured, (std::vector<Rect> { { 0, 0, 1920, 1080 } }));
    EXPECT_EQ(rig.excluded_windows, (std::vector<std::uint32_t> { 101, 102, 200 }));

    // A point on no display captures nothing.
    rig.shared->ensure_loupe_snapshot({ 5000, 5000 });
    EXPECT_EQ(rig.captured.size(), 1u);

    rig.capture_fails = true;
    rig.shared->ensure_loupe_snapshot({ 2000, 10 });
    EXPECT_EQ(rig.shared->loupe_snapshots.size(), 1u);
    // A failed snapshot is not remembered, so the next visit tries again.
    rig.capture_fails = false;
    rig.shared->ensure_loupe_snapshot({ 2000, 10 });
    ASSERT_EQ(rig.shared->loupe_snapshots.size(), 2u);
    EXPECT_EQ(rig.shared->loupe_snapshots[1].display.id, 2u);
    EXPECT_EQ(rig.shared->loupe_snapshots[1].image.width, 1280u);
    // The rig records failed captures too, so the count is 3: the first display, the failed try
    // and the repeat.
    EXPECT_EQ(rig.captured.size(), 3u);
}

}
}
