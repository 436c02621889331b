/*
 * Runs whole gestures and key presses through the overlay's views and checks the state they leave.
 * Scenario rows go through run, which builds a fresh rig, plays the steps and compares the
 * outcome, rectangle, chosen window and mode. Other tests keep one rig over several scripts, or
 * call a view directly to count redraws. The views only record a decision in the outcome, so tests
 * that need a running recording set the state by hand.
 */
#include "overlay/view.hpp"

#include "script.hpp"

#include <gtest/gtest.h>
#include <string>

namespace velmox_overlay::view {
namespace {

using namespace velmox_overlay::test;
using A = OverlayAction;
using M = SelectionMode;

// Draws the selection (200, 750, 200 x 100) away from every window and snap edge.
std::vector<Step> with_selection(std::vector<Step> then)
{
    // Meant for Keep mode, where the release leaves the selection on screen. Under DecideOnRelease
    // it would capture at once, before the added steps.
    std::vector<Step> steps { down(200, 750), drag(400, 850), up(400, 850) };
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}
// Must match the corners in with_selection, as the tables expect it wherever the added steps leave
// the selection alone.
Rect const drawn { 200, 750, 200, 100 };

// Expectations left out are still checked: without chosen_window no window may be chosen, and
// without final_mode the mode must end as it began. The pointer and displays are inputs for the
// rig instead.
struct Scenario {
    std::string name;
    M mode;
    std::vector<Step> steps;
    A action;
    // The outcome's rectangle for deciding actions, else the selection left on screen.
    std::optional<Rect> rect;
    std::optional<std::uint32_t> chosen_window = std::nullopt;
    std::optional<M> final_mode = std::nullopt;
    std::optional<Point> pointer = std::nullopt;
    std::vector<DisplayInfo> displays = two_displays();
};

void run(Scenario const& c)
{
    SCOPED_TRACE(c.name);
    Rig rig(c.mode, c.displays, three_windows(), c.pointer);
    play(rig, c.steps);
    auto const& s = rig.state();
    EXPECT_EQ(s.outcome.action, c.action);
    // These actions carry a rectangle in their outcome. For others, such as Cancel, the row's
    // rectangle is compared with the selection still in the state.
    bool carries_rect = c.action == A::Record || c.action == A::RecordWithCameraAndMicrophone || c.action == A::Capture || c.action == A::ScrollingCapture;
    if (carries_rect)
        EXPECT_EQ(s.outcome.rect(), c.rect);
    else
        EXPECT_EQ(s.selection, c.rect);
    EXPECT_EQ(s.chosen_window_id, c.chosen_window);
    EXPECT_EQ(s.mode, c.final_mode.value_or(c.mode));
}

// Movement of 3 points each way still counts as a click and picks the window, while 5 points each
// way draw a rectangle. In ControlKeeps, Control is remembered through the gesture: one drag event
// with it, or the press of a right drag, is enough for the release to switch to Keep instead of
// capturing.
TEST(OverlayViewMouse, GesturesDecideAsTheModeSays)
{
    // The corner at 895 snaps to the window edge at 900, so the width is 700; with Command it
    // stays 695. The window from 1800 to 2200 has 120 points on the first display and 280 on the
    // second, so it is clipped to start at 1920. The resized selection would be 2300 x 750: its
    // width is cut to 1920, and it is pushed back to x = 0 and y = 1080 - 750 = 330, keeping its
    // height.
    Scenario const cases[] = {
        { "click on a window captures its frame", M::DecideOnRelease, { down(500, 400), up(500, 400) }, A::Capture, Rect { 100, 100, 800, 600 }, 11 },
        { "click on a window across displays clips it to the larger part", M::DecideOnRelease, { down(2000, 300), up(2000, 300) }, A::Capture, Rect { 1920, 200, 280, 300 }, 12 },
        { "a 3-point wobble still picks the window", M::DecideOnRelease, { down(500, 400), drag(503, 403), up(503, 403) }, A::Capture, Rect { 100, 100, 800, 600 }, 11 },
        { "a 5-point drag over a window selects a rectangle", M::DecideOnRelease, { down(500, 400), drag(505, 405), up(505, 405) }, A::Capture, Rect { 500, 400, 5, 5 } },
        { "a click on the desktop is unusable and cancels", M::DecideOnRelease, { down(1500, 900), up(1500, 900) }, A::Cancel, Rect { 1500, 900, 0, 0 } },
        { "a release without a press still decides", M::DecideOnRelease, { up(10, 10) }, A::Cancel, std::nullopt },
        { "the dragged corner snaps to a window edge", M::DecideOnRelease, { down(200, 750), drag(895, 760), up(895, 760) }, A::Capture, Rect { 200, 750, 700, 10 } },
        { "Command turns snapping off", M::DecideOnRelease, { down(200, 750), drag(895, 760, cmd), up(895, 760, cmd) }, A::Capture, Rect { 200, 750, 695, 10 } },
        { "drawing up and left snaps the top-left corner", M::DecideOnRelease, { down(600, 800), drag(104, 703), up(104, 703) }, A::Capture, Rect { 100, 700, 500, 100 } },
        { "Shift draws a square", M::DecideOnRelease, { down(500, 800), drag(560, 830, shift), up(560, 830, shift) }, A::Capture, Rect { 500, 800, 60, 60 } },
        { "a new selection is clipped to its starting display", M::DecideOnRelease, { down(1800, 600), drag(2100, 650), up(2100, 650) }, A::Capture, Rect { 1800, 600, 120, 50 } },
        // Clipped to nothing, the selection falls back to the press rectangle, which is unusable.
        { "a press on the display's edge dragged outwards", M::DecideOnRelease, { down(1920, 600), drag(2000, 650), up(2000, 650) }, A::Cancel, Rect { 1920, 600, 0, 0 } },
        { "ControlKeeps: Control during the drag keeps", M::ControlKeeps, { down(200, 750), drag(300, 800, ctrl), drag(400, 850), up(400, 850) }, A::Undecided, drawn, std::nullopt, M::Keep },
        { "ControlKeeps: Control at the release keeps", M::ControlKeeps, { down(200, 750), drag(400, 850), up(400, 850, ctrl) }, A::Undecided, drawn, std::nullopt, M::Keep },
        { "ControlKeeps: without Control the release captures", M::ControlKeeps, { down(200, 750), drag(400, 850), up(400, 850) }, A::Capture, drawn },
        { "Keep: a release never decides", M::Keep, with_selection({}), A::Undecided, drawn },
        // The move first snaps to the window edge at 2200, then is pushed back inside the first display.
        { "Keep: a moved selection stays on its display", M::Keep, with_selection({ down(300, 800), drag(2300, 800), up(2300, 800) }), A::Undecided, Rect { 1720, 750, 200, 100 } },
        { "Keep: a resized selection stays on its display", M::Keep, with_selection({ down(400, 850), drag(2500, 1500), up(2500, 1500) }), A::Undecided, Rect { 0, 330, 1920, 750 } },
        { "Keep: a window click keeps the window's frame", M::Keep, { down(1100, 800), up(1100, 800) }, A::Undecided, Rect { 1000, 700, 300, 200 }, 13 },
        { "a right press without Control does nothing", M::DecideOnRelease, { right_down(500, 400), right_up(500, 400) }, A::Undecided, std::nullopt },
        { "a Control right click acts like a left click", M::DecideOnRelease, { right_down(500, 400, ctrl), right_up(500, 400, ctrl) }, A::Capture, Rect { 100, 100, 800, 600 }, 11 },
        { "a Control right drag keeps in ControlKeeps", M::ControlKeeps, { right_down(200, 750, ctrl), right_drag(400, 850), right_up(400, 850) }, A::Undecided, drawn, std::nullopt, M::Keep },
    };
    for (auto const& c : cases)
        run(c);
}

TEST(OverlayViewToolbar, ButtonsDecideOnAUsableSelection)
{
    // The camera button only flips a flag that Record reads later, so two presses give a plain
    // recording again. In the last row Control was held but the mouse is not yet released: the
    // mode changes at the release, so it is still ControlKeeps, there is no toolbar and the press
    // lands nowhere.
    Scenario const cases[] = {
        { "capture now", M::Keep, with_selection({ button(ToolbarButtonKind::CaptureNow) }), A::Capture, drawn },
        { "start recording", M::Keep, with_selection({ button(ToolbarButtonKind::Record) }), A::Record, drawn },
        { "camera then recording", M::Keep, with_selection({ button(ToolbarButtonKind::ToggleCamera), button(ToolbarButtonKind::Record) }), A::RecordWithCameraAndMicrophone, drawn },
        { "camera twice then recording", M::Keep, with_selection({ button(ToolbarButtonKind::ToggleCamera), button(ToolbarButtonKind::ToggleCamera), button(ToolbarButtonKind::Record) }), A::Record, drawn },
        { "scrolling capture", M::Keep, with_selection({ button(ToolbarButtonKind::ScrollingCapture) }), A::ScrollingCapture, drawn },
        { "cancel", M::Keep, with_selection({ button(ToolbarButtonKind::Cancel) }), A::Cancel, drawn },
        { "start over clears the selection", M::Keep, with_selection({ button(ToolbarButtonKind::StartOver) }), A::Undecided, std::nullopt },
        { "no toolbar without Keep mode", M::ControlKeeps, { down(200, 750), drag(400, 850, ctrl), button(ToolbarButtonKind::CaptureNow) }, A::Undecided, drawn },
    };
    for (auto const& c : cases)
        run(c);
}

TEST(OverlayViewToolbar, StartOverClearsEverything)
{
    Rig rig(M::Keep, two_displays(), three_windows());
    // The keys fill the fields first: A the aspect lock, Tab the cycled, hovered and chosen
    // window, T the countdown. The countdown hides the panel, but the toolbar rectangle stays in
    // the state, and that is enough for the last press to hit its button.
    play(rig, with_selection({ key(Key::A), key(Key::Tab), key(Key::T), button(ToolbarButtonKind::StartOver) }));
    auto const& s = rig.state();
    EXPECT_FALSE(s.selection || s.selection_display || s.aspect_lock || s.hovered_window || s.cycled_window || s.chosen_window_id);
    EXPECT_FALSE(s.guide_x || s.guide_y || s.toolbar || s.countdown || s.drag);
}

TEST(OverlayViewToolbar, RecordingToolbarStopsWithCancel)
{
    Rig rig(M::Keep);
    play(rig, with_selection({ key(Key::P) }));
    auto& s = rig.state();
    // What the controller's begin_recording does to the state.
    s.recording = true;
    // The flag alone does not resize the toolbar; the relayout narrows it from 316 to 116 points.
    s.relayout_toolbar(rig.shared->display_bounds());
    ASSERT_TRUE(s.toolbar);
    EXPECT_EQ(s.toolbar->width, 116);
    // These keys do nothing during a recording: a working P would turn the camera off again. The
    // camera button is no longer in the list, so button_centre gives (-1, -1) and the press
    // misses.
    play(rig, { key(Key::R), key(Key::S), key(Key::P), button(ToolbarButtonKind::ToggleCamera) });
    EXPECT_EQ(s.outcome.action, A::Undecided);
    EXPECT_TRUE(s.camera);
    // The button left in the toolbar has the kind Record, but during a recording it decides
    // Cancel.
    play(rig, { button(ToolbarButtonKind::Record) });
    EXPECT_EQ(s.outcome.action, A::Cancel);
}

TEST(OverlayViewToolbar, IgnoresDragsReleasesAndMissedPresses)
{
    Rig rig(M::Keep);
    play(rig, with_selection({}));
    OverlayView toolbar(rig.shared, OverlayViewKind::Toolbar);
    EXPECT_EQ(toolbar.cursor(), Cursor::Arrow);
    auto before = rig.state().selection;
    int redraws = rig.redraws();
    // Ten points left of and above the toolbar's corner, so outside it. Such a press must not
    // start a selection either.
    Point beside { rig.state().toolbar->x - 10, rig.state().toolbar->y - 10 };
    toolbar.mouse_down({ beside, {} });
    toolbar.mouse_dragged({ { 10, 10 }, {} });
    toolbar.mouse_up({ { 10, 10 }, {} });
    // On the selection view a right press with Control acts like a left one, but the toolbar view
    // ignores it.
    toolbar.right_mouse_down({ { 10, 10 }, ctrl });
    EXPECT_EQ(rig.redraws(), redraws);
    EXPECT_EQ(rig.state().selection, before);
    EXPECT_FALSE(rig.state().drag);
    EXPECT_EQ(rig.state().outcome.action, A::Undecided);
}

TEST(OverlayViewToolbar, PanelHiddenDuringADragAndMovedAfterIt)
{
    Rig rig(M::Keep);
    play(rig, with_selection({}));
    EXPECT_TRUE(rig.toolbar_panel->visible);
    auto first = rig.toolbar_panel->frame;
    // The gesture is split over two scripts so that the panel can be checked in the middle. The
    // press lies inside the selection, so the drag moves it by (50, -100) to (250, 650).
    play(rig, { down(300, 800), drag(350, 700) });
    EXPECT_FALSE(rig.toolbar_panel->visible);
    play(rig, { up(350, 700) });
    EXPECT_TRUE(rig.toolbar_panel->visible);
    // The toolbar goes from (142, 856) to (192, 756), centred on x = 350 and 6 points below the
    // new bottom edge at 750.
    EXPECT_NE(rig.toolbar_panel->frame, first);
    EXPECT_EQ(rig.toolbar_panel->frame, rig.state().toolbar);
}

// W and Q act only with Command. R without a selection and Return on an unusable one do nothing,
// while E needs none. Cancelling leaves the selection in the state, so those rows still expect the
// drawn rectangle.
TEST(OverlayViewKeys, KeysDecideOrChangeTheSelection)
{
    Point const centre { 960, 540 };
    // The first arrow makes a 320 x 180 selection around the pointer and then applies its step:
    // around (960, 540) it starts at (800, 450), and Right gives 801. Around (1910, 540) it would
    // start at 1750, so it is pushed back to 1600, where its right edge meets 1920 and further
    // steps right change nothing. With Option the arrow changes the size: a height of 10 less ten
    // points stops at 8.
    Scenario const cases[] = {
        { "Return captures", M::Keep, with_selection({ key(Key::Return) }), A::Capture, drawn },
        { "Command + keypad Enter captures", M::Keep, with_selection({ key(Key::KeypadEnter, cmd) }), A::Capture, drawn },
        { "Return on an unusable selection does nothing", M::Keep, { down(500, 800), up(500, 800), key(Key::Return) }, A::Undecided, Rect { 500, 800, 0, 0 } },
        { "Esc cancels", M::Keep, with_selection({ key(Key::Escape) }), A::Cancel, drawn },
        { "Command-W cancels", M::Keep, with_selection({ key(Key::W, cmd) }), A::Cancel, drawn },
        { "W alone does nothing", M::Keep, with_selection({ key(Key::W) }), A::Undecided, drawn },
        { "Command-Q quits", M::Keep, { key(Key::Q, cmd) }, A::Quit, std::nullopt },
        { "Q alone does nothing", M::Keep, { key(Key::Q) }, A::Undecided, std::nullopt },
        { "E opens the editor without a selection", M::Keep, { key(Key::E) }, A::OpenEditor, std::nullopt },
        { "R records", M::Keep, with_selection({ key(Key::R) }), A::Record, drawn },
        { "P then R records with camera and microphone", M::Keep, with_selection({ key(Key::P), key(Key::R, cmd) }), A::RecordWithCameraAndMicrophone, drawn },
        { "R without a selection does nothing", M::Keep, { key(Key::R) }, A::Undecided, std::nullopt },
        { "S captures scrolling content", M::Keep, with_selection({ key(Key::S) }), A::ScrollingCapture, drawn },
        { "Command-Tab is ignored", M::ControlKeeps, { key(Key::Tab, cmd) }, A::Undecided, std::nullopt },
        { "an unbound key is ignored", M::Keep, with_selection({ key(Key::Other), key(Key::Other, cmd) }), A::Undecided, drawn },
        { "Tab picks the first window and keeps it", M::ControlKeeps, { key(Key::Tab) }, A::Undecided, Rect { 100, 100, 800, 600 }, 11, M::Keep },
        { "the first arrow creates a selection around the pointer and moves it", M::ControlKeeps, { key(Key::Right) }, A::Undecided, Rect { 801, 450, 320, 180 }, std::nullopt, M::Keep, centre },
        { "Shift moves ten points", M::Keep, { key(Key::Down, shift) }, A::Undecided, Rect { 800, 460, 320, 180 }, std::nullopt, std::nullopt, centre },
        { "without a pointer the first display's centre", M::Keep, { key(Key::Up) }, A::Undecided, Rect { 800, 449, 320, 180 } },
        { "the pointer's display", M::Keep, { key(Key::Left) }, A::Undecided, Rect { 2399, 422, 320, 180 }, std::nullopt, std::nullopt, Point { 2560, 512 } },
        { "a nudge stops at the display's edge", M::Keep, { key(Key::Right), key(Key::Right, shift) }, A::Undecided, Rect { 1600, 450, 320, 180 }, std::nullopt, std::nullopt, Point { 1910, 540 } },
        { "a small display gives a smaller selection", M::Keep, { key(Key::Down) }, A::Undecided, Rect { 0, 0, 200, 100 }, std::nullopt, std::nullopt, Point { 10, 10 }, { { 0, 0, 200, 100, 1.0, 1 } } },
        { "without displays an arrow does nothing", M::Keep, { key(Key::Down) }, A::Undecided, std::nullopt, std::nullopt, std::nullopt, Point { 10, 10 }, {} },
        { "Option + Left shrinks the width", M::Keep, { key(Key::Left, opt) }, A::Undecided, Rect { 800, 450, 319, 180 }, std::nullopt, std::nullopt, centre },
        { "Option never shrinks below 8 points", M::Keep, { down(500, 800), drag(510, 810), up(510, 810), key(Key::Up, { .shift = true, .option = true }) }, A::Undecided, Rect { 500, 800, 10, 8 } },
        { "an arrow forgets the chosen window", M::Keep, { down(1100, 800), up(1100, 800), key(Key::Left) }, A::Undecided, Rect { 999, 700, 300, 200 } },
    };
    for (auto const& c : cases)
        run(c);
}

TEST(OverlayViewKeys, TabCyclesBothWaysAndWraps)
{
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::optional<std::size_t> cycled;
    };
    // In the last row the click picks window 1, so the next Tab goes on to 2; without the click it
    // would begin at 0.
    Case const cases[] = {
        { "Tab starts at the first", { key(Key::Tab) }, 0 },
        { "Tab on the last wraps to the first", { key(Key::Tab), key(Key::Tab), key(Key::Tab), key(Key::Tab) }, 0 },
        { "Shift-Tab starts at the last", { key(Key::Tab, shift) }, 2 },
        { "Shift-Tab from the first wraps to the last", { key(Key::Tab), key(Key::Tab, shift) }, 2 },
        { "Shift-Tab steps back", { key(Key::Tab, shift), key(Key::Tab, shift) }, 1 },
        { "a click on a window continues from it", { down(2000, 300), up(2000, 300), key(Key::Tab) }, 2 },
    };
    for (auto const& c : cases) {
        Rig rig(M::Keep, two_displays(), three_windows());
        play(rig, c.steps);
        EXPECT_EQ(rig.state().cycled_window, c.cycled) << c.name;
        EXPECT_EQ(rig.state().hovered_window, c.cycled) << c.name;
        ASSERT_TRUE(rig.state().selection) << c.name;
        // The index must lead to the id of the chosen window. Each row has an index, which the
        // dereference relies on.
        EXPECT_EQ(rig.state().chosen_window_id, rig.state().snap_targets[*c.cycled].window_id) << c.name;
    }

    // Without windows Tab has nothing to pick, so it must not switch ControlKeeps to Keep either.
    Rig empty(M::ControlKeeps);
    play(empty, { key(Key::Tab) });
    EXPECT_FALSE(empty.state().selection);
    EXPECT_FALSE(empty.state().cycled_window);
    EXPECT_EQ(empty.state().mode, M::ControlKeeps);
}

TEST(OverlayViewKeys, AspectLock)
{
    Rig rig(M::Keep);
    auto& s = rig.state();
    // Without a selection there is no ratio to lock.
    play(rig, { key(Key::A) });
    EXPECT_FALSE(s.aspect_lock);
    play(rig, with_selection({ key(Key::A, cmd) }));
    EXPECT_FALSE(s.aspect_lock);
    play(rig, { key(Key::A) });
    // The lock stores width divided by height, here 200 / 100.
    EXPECT_EQ(s.aspect_lock, 2.0);

    // A locked ratio holds while a corner is dragged, without Shift.
    play(rig, { down(400, 850), drag(450, 855), up(450, 855) });
    // The width grows by 50 to 250, and the lock sets the height to 250 / 2 = 125 in place of the
    // 105 that the drag alone would give.
    EXPECT_EQ(s.selection, (Rect { 200, 750, 250, 125 }));
    play(rig, { key(Key::Left, opt) });
    // Resizing by key obeys the lock too, so one point less in width takes half a point off the
    // height.
    EXPECT_EQ(s.selection, (Rect { 200, 750, 249, 124.5 }));

    play(rig, { key(Key::A) });
    EXPECT_FALSE(s.aspect_lock);
    // A new selection forgets the lock.
    play(rig, { key(Key::A), down(1000, 100) });
    EXPECT_FALSE(s.aspect_lock);
}

TEST(OverlayViewKeys, HelpAndCountdown)
{
    Rig rig(M::Keep);
    auto& s = rig.state();
    // Slash toggles the help with or without Shift.
    play(rig, { key(Key::Slash, shift) });
    EXPECT_TRUE(s.help_visible);
    play(rig, { key(Key::Slash) });
    EXPECT_FALSE(s.help_visible);

    play(rig, { key(Key::T) });
    EXPECT_FALSE(s.countdown);
    play(rig, with_selection({ key(Key::T) }));
    // The clock stands still while steps play, so the deadline is exactly three seconds after this
    // time.
    auto started = rig.now;
    EXPECT_EQ(s.countdown, (state::Countdown { started + std::chrono::seconds(3), 3 }));
    EXPECT_FALSE(rig.toolbar_panel->visible);
    // A second request while one runs does not restart it.
    rig.now += std::chrono::seconds(1);
    play(rig, { key(Key::T), button(ToolbarButtonKind::CaptureAfterCountdown) });
    // A restart would have moved the deadline to four seconds after the start.
    EXPECT_EQ(s.countdown->deadline, started + std::chrono::seconds(3));

    // The toolbar button starts the same countdown as T, and the action stays undecided while it
    // is pending.
    Rig by_button(M::Keep);
    play(by_button, with_selection({ button(ToolbarButtonKind::CaptureAfterCountdown) }));
    EXPECT_EQ(by_button.state().countdown, (state::Countdown { by_button.now + std::chrono::seconds(3), 3 }));
    EXPECT_EQ(by_button.state().outcome.action, A::Undecided);
}

// Starting a recording or a countdown in the middle of a drag ends the gesture, so the
// recording toolbar can show its stop button.
TEST(OverlayViewKeys, RecordingDuringADragEndsTheGesture)
{
    struct Case {
        std::string name;
        M mode;
        Key key;
        A action;
        bool countdown;
    };
    // No release follows the key, so the key itself must end the drag. Each row must also end in
    // Keep mode, because the toolbar panel shows only in that mode and without a drag.
    Case const cases[] = {
        { "R in Keep mode", M::Keep, Key::R, A::Record, false },
        { "R in ControlKeeps mode", M::ControlKeeps, Key::R, A::Record, false },
        { "R in DecideOnRelease mode", M::DecideOnRelease, Key::R, A::Record, false },
        { "T in ControlKeeps mode", M::ControlKeeps, Key::T, A::Undecided, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mode, two_displays(), three_windows());
        // The drag ends beside a window edge so that a guide is showing.
        play(rig, { down(200, 750), drag(895, 760), key(c.key) });
        auto const& s = rig.state();
        EXPECT_EQ(s.outcome.action, c.action);
        EXPECT_EQ(s.countdown.has_value(), c.countdown);
        EXPECT_FALSE(s.drag);
        EXPECT_FALSE(s.guide_x || s.guide_y || s.hovered_window);
        // The value 255 stands for no handle.
        EXPECT_EQ(s.hovered_handle, 255);
        EXPECT_EQ(s.mode, M::Keep);
        // The snapped rectangle is kept: the corner at 895 had met the window edge at 900, so the
        // width is 700.
        EXPECT_EQ(s.selection, (Rect { 200, 750, 700, 10 }));

        // What begin_recording does: the stop button must be there.
        auto& state = rig.state();
        // A pending countdown would hide the panel, so it is cleared here. The relayout has to
        // come before the redraw, which shows the panel at the rectangle in the state.
        state.recording = true;
        state.outcome.action = A::Undecided;
        state.countdown.reset();
        state.relayout_toolbar(rig.shared->display_bounds());
        rig.shared->redraw_all();
        EXPECT_TRUE(rig.toolbar_panel->visible);
    }
}

TEST(OverlayViewHover, TracksWindowsHandlesAndButtonsAndRedrawsOnChange)
{
    Rig rig(M::Keep, two_displays(), three_windows());
    // Used beside the views that play creates. They share the state, so this one sees the
    // selection drawn further down.
    OverlayView view(rig.shared, OverlayViewKind::Selection);
    EXPECT_EQ(view.cursor(), Cursor::Crosshair);
    auto& s = rig.state();

    view.mouse_moved({ { 500, 400 }, {} });
    EXPECT_EQ(s.hovered_window, 0u);
    // Repeating a move at the same point must not redraw, while leaving the window for the desktop
    // redraws exactly once.
    int redraws = rig.redraws();
    view.mouse_moved({ { 500, 400 }, {} });
    EXPECT_EQ(rig.redraws(), redraws);
    view.mouse_moved({ { 1500, 950 }, {} });
    EXPECT_FALSE(s.hovered_window);
    EXPECT_EQ(rig.redraws(), redraws + 1);

    play(rig, with_selection({}));
    view.mouse_moved({ { 400, 850 }, {} });
    // The pointer is on the selection's bottom-right corner, which is handle 4.
    EXPECT_EQ(s.hovered_handle, 4);
    EXPECT_FALSE(s.hovered_window);
    // The selection view finds the toolbar's buttons by itself, and a button under the pointer
    // clears the hovered handle.
    auto over_cancel = button_centre(s, ToolbarButtonKind::Cancel);
    view.mouse_moved({ over_cancel, {} });
    EXPECT_EQ(s.hovered_button, std::uint8_t(ToolbarButtonKind::Cancel));
    EXPECT_EQ(s.hovered_handle, 255);
    // The loupe has seen the first display only.
    EXPECT_EQ(rig.captured, (std::vector<Rect> { { 0, 0, 1920, 1080 } }));
}

TEST(OverlayViewMouse, PressUsesTheHoveredWindow)
{
    // The hovered window wins over the window under the press, which lies behind it here.
    Rig rig(M::DecideOnRelease, two_displays(), three_windows());
    // Set by hand, as the script has no move before the press. The point (500, 400) itself lies in
    // window 0.
    rig.state().hovered_window = 2;
    play(rig, { down(500, 400), up(500, 400) });
    EXPECT_EQ(rig.state().chosen_window_id, 13u);
    EXPECT_EQ(rig.state().outcome.rect(), (Rect { 1000, 700, 300, 200 }));
}

TEST(WindowSelection, ClipsToTheDisplayHoldingMostOfTheWindow)
{
    auto displays = two_displays();
    // The window runs from x = -100 to 300. Its first 100 points lie off the displays, so 300 of
    // its 400 points remain.
    auto clipped = window_selection(displays, { -100, 500, 400, 300 });
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->selection, (Rect { 0, 500, 300, 300 }));
    EXPECT_EQ(clipped->display, (Rect { 0, 0, 1920, 1080 }));
    // A window that touches no display gives no selection, so the result must be checked before
    // use.
    EXPECT_FALSE(window_selection(displays, { -500, -500, 100, 100 }));
}

}
}
