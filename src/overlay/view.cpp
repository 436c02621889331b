/*
 * Drives one gesture from press to release on state that the panels' views reach through the same
 * Shared. A press either grabs the existing selection or starts an empty one and records a drag;
 * moves recompute the rectangle from that drag, snap it and fit it to the display; the release may
 * pick a window, then keeps the selection or decides the outcome, depending on the mode. Toolbar
 * presses and keys change the same state directly. Steps that affect the toolbar follow one order:
 * change the state, end the drag if there is one, relayout the toolbar, then redraw.
 */
#include "overlay/view.hpp"

#include "overlay/selection.hpp"

#include <algorithm>
#include <cmath>

namespace velmox_overlay::view {

namespace {

using selection::ToolbarButtonKind;
using state::OverlayState;

constexpr double handle_tolerance = 11.0;
constexpr double snap_threshold = 8.0;
constexpr std::uint32_t countdown_seconds = 3;
constexpr std::uint8_t no_handle = selection::handle::None;
// Stored in hovered_button when the pointer is over no toolbar button.
constexpr std::uint8_t no_button = 255;

// Edges count as inside on both sides, so two rectangles that touch both contain a point on their
// common edge. The callers that search a list take the first match.
bool contains(Rect const& r, Point p)
{
    return r.x <= p.x && p.x <= r.x + r.width && r.y <= p.y && p.y <= r.y + r.height;
}

Rect bounds_of(state::DisplayInfo const& display)
{
    return { display.x, display.y, display.width, display.height };
}

// Caps the size at the display's and clamps the origin so that the rectangle lies inside it.
Rect confine(Rect r, Rect const& display)
{
    // The size is capped before the origin is clamped, otherwise the upper bound of the clamp
    // could fall below the lower one. On a display from 0 to 1920, a 320 wide rectangle at x 1900
    // moves to 1600.
    r.width = std::min(r.width, display.width);
    r.height = std::min(r.height, display.height);
    r.x = std::clamp(r.x, display.x, display.x + display.width - r.width);
    r.y = std::clamp(r.y, display.y, display.y + display.height - r.height);
    return r;
}

std::optional<Rect> intersection(Rect const& a, Rect const& b)
{
    double left = std::max(a.x, b.x);
    double top = std::max(a.y, b.y);
    double width = std::min(a.x + a.width, b.x + b.width) - left;
    double height = std::min(a.y + a.height, b.y + b.height) - top;
    // Rectangles that merely touch have a zero side here and count as not overlapping.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Rect { left, top, width, height };
}

// Where frames overlap, the earlier entry wins, so the order of the targets decides which window
// is hit. The index refers to the current list and must be checked again if the list may have
// changed.
std::optional<std::size_t> window_at(std::vector<SnapTarget> const& targets, Point p)
{
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (contains(targets[i].frame, p))
            return i;
    }
    return std::nullopt;
}

std::optional<ToolbarButtonKind> button_at(OverlayState const& s, Point p)
{
    if (!s.toolbar)
        return std::nullopt;
    // The list depends on the recording and camera flags, so the same point can mean another
    // button after either changes.
    auto list = selection::buttons(s.recording, s.camera);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Cells are 44 wide without gaps and start 4 points inside the toolbar: the third button
        // (i = 2) spans x + 92 to x + 136. A point on a shared edge goes to the left button.
        Rect cell { s.toolbar->x + 4 + 44 * double(i), s.toolbar->y + 4, 44, 32 };
        if (contains(cell, p))
            return list[i].kind;
    }
    return std::nullopt;
}

// The corner that `p` is at relative to the press, so that a new selection snaps the edges
// that follow the pointer.
std::uint8_t creating_handle(Point anchor, Point p)
{
    // A pointer level with the press counts as right and down, so a drag that has not moved yet
    // yields BottomRight.
    bool right = p.x >= anchor.x;
    bool down = p.y >= anchor.y;
    if (right && down)
        return selection::handle::BottomRight;
    if (right)
        return selection::handle::TopRight;
    if (down)
        return selection::handle::BottomLeft;
    return selection::handle::TopLeft;
}

// Making a selection without the mouse counts as asking to keep it. DecideOnRelease is left alone,
// so a later mouse-up in that mode still decides.
void keep_selection(OverlayState& s)
{
    if (s.mode == SelectionMode::ControlKeeps)
        s.mode = SelectionMode::Keep;
}

// A recording or a countdown started in the middle of a drag would leave the gesture behind:
// the panels stop taking the mouse, so its mouse-up never arrives and the toolbar with the
// stop button stays hidden behind the drag. End the gesture and keep the selection instead.
void end_gesture_for_recording(OverlayState& s)
{
    if (s.drag) {
        s.drag.reset();
        s.guide_x.reset();
        s.guide_y.reset();
        s.hovered_window.reset();
        s.hovered_handle = no_handle;
        s.hovered_button = no_button;
    }
    // Set even when no drag was running, so that a later release adjusts the selection instead of
    // deciding the outcome.
    s.mode = SelectionMode::Keep;
}

void start_countdown(Shared& shared)
{
    auto& s = shared.state;
    s.countdown = state::Countdown::start(countdown_seconds, shared.now());
    end_gesture_for_recording(s);
    // Comes after the gesture has ended, because a running drag keeps the toolbar hidden.
    s.relayout_toolbar(shared.display_bounds());
}

// The index must be below the number of snap targets; it is not checked here. A window that lies
// off the displays leaves the selection, its display and the chosen id as they were, so the id is
// set together with the selection it belongs to.
void pick_window(Shared& shared, std::size_t index)
{
    auto& s = shared.state;
    if (auto picked = window_selection(shared.displays, s.snap_targets[index].frame)) {
        s.selection = picked->selection;
        s.selection_display = picked->display;
        s.chosen_window_id = s.snap_targets[index].window_id;
    }
}

// Decides whether key_down acts and redraws at all. W and Q need Command, A and Tab work only
// without it, and the other bound keys ignore it.
bool is_bound(Key key, bool command)
{
    switch (key) {
    case Key::Return:
    case Key::KeypadEnter:
    case Key::Escape:
    case Key::E:
    case Key::R:
    case Key::S:
    case Key::P:
    case Key::T:
    case Key::Slash:
    case Key::Left:
    case Key::Right:
    case Key::Down:
    case Key::Up:
        return true;
    case Key::W:
    case Key::Q:
        return command;
    case Key::A:
    case Key::Tab:
        return !command;
    case Key::Other:
        return false;
    }
    return false;
}

void toggle_aspect_lock(OverlayState& s)
{
    if (s.aspect_lock) {
        s.aspect_lock.reset();
        return;
    }
    // The lock stores width divided by height, about 1.78 for 320 x 180. A selection without
    // height gets no lock, which avoids a division by zero.
    if (s.selection && s.selection->height > 0)
        s.aspect_lock = s.selection->width / s.selection->height;
}

void cycle_window(Shared& shared, bool backwards)
{
    auto& s = shared.state;
    std::size_t n = s.snap_targets.size();
    if (n == 0)
        return;
    std::size_t next;
    // With three windows, forward runs 0, 1, 2, 0 and backward starts at 2. The std::min covers a
    // list that has shrunk since the last step: a remembered 7 with three windows left gives 2.
    if (!s.cycled_window)
        next = backwards ? n - 1 : 0;
    else if (!backwards)
        next = (*s.cycled_window + 1) % n;
    else
        next = *s.cycled_window == 0 ? n - 1 : std::min(n - 1, *s.cycled_window - 1);
    pick_window(shared, next);
    // Remembered even if pick_window found no display for the window, so the next Tab moves past
    // it instead of trying it again.
    s.cycled_window = next;
    s.hovered_window = next;
    s.aspect_lock.reset();
    keep_selection(s);
    s.relayout_toolbar(shared.display_bounds());
}

// A selection made from the keyboard: 320 x 180 (at most the display's size) around the
// pointer, on the display under it or the first one.
bool create_selection_for_keys(Shared& shared)
{
    auto& s = shared.state;
    if (shared.displays.empty())
        return false;
    Rect display = bounds_of(shared.displays.front());
    if (s.pointer) {
        for (auto const& candidate : shared.displays) {
            if (contains(bounds_of(candidate), *s.pointer)) {
                display = bounds_of(candidate);
                break;
            }
        }
    }
    // A pointer off the displays is still used as the centre; confine then pulls the rectangle to
    // the nearest edge of the first display. With the pointer at (100, 50) on a display at the
    // origin, the rectangle would start at (-60, -40) and ends up at (0, 0).
    Point centre = s.pointer.value_or(Point { display.x + display.width / 2, display.y + display.height / 2 });
    double width = std::min(display.width, 320.0);
    double height = std::min(display.height, 180.0);
    s.selection = confine({ centre.x - width / 2, centre.y - height / 2, width, height }, display);
    s.selection_display = display;
    keep_selection(s);
    return true;
}

void arrow(Shared& shared, Key key, Modifiers modifiers)
{
    auto& s = shared.state;
    double step = modifiers.shift ? 10 : 1;
    double dx = key == Key::Left ? -step : key == Key::Right ? step : 0;
    double dy = key == Key::Up ? -step : key == Key::Down ? step : 0;
    // A selection created here is also moved or resized by the same key press.
    if (!s.selection && !create_selection_for_keys(shared))
        return;

    Rect r = *s.selection;
    // Option resizes by the right and bottom edges with the origin fixed, down to 8 points a side;
    // without it the whole rectangle moves.
    if (modifiers.option) {
        r.width = std::max(r.width + dx, 8.0);
        r.height = std::max(r.height + dy, 8.0);
        // The ratio is used as a divisor, so zero and non-finite values are ignored. The side the
        // arrow changed leads and the other follows: at 16:9, Right turns 320 x 180 into 321 x
        // 180.56, and Down turns it into 321.78 x 181.
        if (s.aspect_lock && std::isfinite(*s.aspect_lock) && *s.aspect_lock > 0) {
            double q = *s.aspect_lock;
            if (dx != 0)
                r.height = std::max(r.width / q, 8.0);
            else if (dy != 0)
                r.width = std::max(q * r.height, 8.0);
        }
    } else {
        r.x += dx;
        r.y += dy;
    }
    // Growing at the display's edge shifts the origin: on a display 1920 wide, a selection at x
    // 1600 grown from 320 to 321 moves to 1599. Without a recorded display nothing limits the
    // rectangle.
    if (s.selection_display)
        r = confine(r, *s.selection_display);

    s.selection = r;
    // The rectangle no longer matches a window, so the chosen id is dropped and Tab starts again
    // from the end of the list that its direction asks for.
    s.hovered_window.reset();
    s.cycled_window.reset();
    s.chosen_window_id.reset();
    s.guide_x.reset();
    s.guide_y.reset();
    s.relayout_toolbar(shared.display_bounds());
}

}

std::optional<WindowSelection> window_selection(std::span<state::DisplayInfo const> displays, Rect const& frame)
{
    auto display = velmox_core::display::display_for_rect(displays, frame);
    if (!display)
        return std::nullopt;
    Rect bounds = bounds_of(*display);
    // On a display 1920 wide, a frame at x 1800 that is 400 wide is cut to 120. The bounds
    // returned with it later confine moves and resizes.
    auto clipped = intersection(frame, bounds);
    if (!clipped)
        return std::nullopt;
    return WindowSelection { *clipped, bounds };
}

OverlayView::OverlayView(std::shared_ptr<Shared> shared, OverlayViewKind kind)
    : m_shared(std::move(shared))
    , m_kind(kind)
{
}

Cursor OverlayView::cursor() const
{
    return m_kind == OverlayViewKind::Toolbar ? Cursor::Arrow : Cursor::Crosshair;
}

void OverlayView::mouse_down(MouseEvent const& event)
{
    if (m_kind == OverlayViewKind::Toolbar)
        toolbar_press(event.location);
    else
        selection_press(event);
}

void OverlayView::toolbar_press(Point location)
{
    auto& shared = *m_shared;
    auto& s = shared.state;
    // A press between or beside the buttons changes nothing and causes no redraw.
    auto kind = button_at(s, location);
    if (!kind)
        return;

    switch (*kind) {
    case ToolbarButtonKind::CaptureNow:
        s.decide_with_selection(OverlayAction::Capture);
        break;
    case ToolbarButtonKind::CaptureAfterCountdown:
        // A running countdown is not restarted by a second press.
        if (!s.countdown)
            s.countdown = state::Countdown::start(countdown_seconds, shared.now());
        break;
    case ToolbarButtonKind::Record:
        // In the recording toolbar this is the stop button; the recording command takes
        // Cancel as the request to stop.
        if (s.recording)
            s.outcome.action = OverlayAction::Cancel;
        else
            s.decide_with_selection(s.camera ? OverlayAction::RecordWithCameraAndMicrophone : OverlayAction::Record);
        break;
    case ToolbarButtonKind::ToggleCamera:
        if (!s.recording) {
            s.camera = !s.camera;
            // The button list depends on the camera flag, so the toolbar is laid out again.
            s.relayout_toolbar(shared.display_bounds());
        }
        break;
    case ToolbarButtonKind::ScrollingCapture:
        s.decide_with_selection(OverlayAction::ScrollingCapture);
        break;
    case ToolbarButtonKind::StartOver:
        // Drops the selection and what was derived from it, including a running countdown and
        // drag. The mode, the camera choice and the pointer stay.
        s.selection.reset();
        s.selection_display.reset();
        s.aspect_lock.reset();
        s.hovered_window.reset();
        s.cycled_window.reset();
        s.chosen_window_id.reset();
        s.guide_x.reset();
        s.guide_y.reset();
        s.toolbar.reset();
        s.countdown.reset();
        s.drag.reset();
        break;
    case ToolbarButtonKind::Cancel:
        s.outcome.action = OverlayAction::Cancel;
        break;
    }
    shared.redraw_all();
}

void OverlayView::selection_press(MouseEvent const& event)
{
    auto& shared = *m_shared;
    Point p = event.location;
    shared.ensure_loupe_snapshot(p);

    auto& s = shared.state;
    s.pointer = p;
    s.guide_x.reset();
    s.guide_y.reset();
    // A press detaches the selection from its window; mouse_up sets the id again if the press
    // turns out to be a click on one.
    s.chosen_window_id.reset();

    // A result of zero or more is the code of the handle to drag, and -1 means that a new
    // selection starts.
    int hit = s.selection ? selection::hit_test(*s.selection, p, handle_tolerance) : -1;
    // mouse_moved leaves the hover empty while a selection exists, so the window under the press
    // is then looked up directly.
    auto pressed_window = s.hovered_window ? s.hovered_window : window_at(s.snap_targets, p);

    if (hit >= 0) {
        // The rectangle at the press is stored as the start, and later moves apply the total
        // distance to it, so rounding and snapping do not add up. No pressed window is recorded,
        // so releasing this drag cannot pick one.
        s.drag = state::Drag { std::nullopt, p, *s.selection, false, event.modifiers.control, std::uint8_t(hit) };
    } else {
        Rect start { p.x, p.y, 0, 0 };
        s.selection = start;
        // The new selection belongs to the display where it was pressed, even if the pointer later
        // crosses to another. A press outside the displays leaves this unset, and the drag is then
        // not confined.
        s.selection_display.reset();
        for (auto const& display : shared.displays) {
            if (contains(bounds_of(display), p)) {
                s.selection_display = bounds_of(display);
                break;
            }
        }
        s.aspect_lock.reset();
        s.cycled_window.reset();
        // The handle is a placeholder: while creating, mouse_dragged works out the corner from the
        // pointer.
        s.drag = state::Drag { pressed_window, p, start, true, event.modifiers.control, selection::handle::BottomRight };
    }
    shared.redraw_all();
}

void OverlayView::mouse_dragged(MouseEvent const& event)
{
    if (m_kind == OverlayViewKind::Toolbar)
        return;
    auto& shared = *m_shared;
    Point p = event.location;
    shared.ensure_loupe_snapshot(p);

    auto& s = shared.state;
    s.pointer = p;
    if (!s.drag)
        return;
    auto& drag = *s.drag;
    // Control counts for the whole gesture once it was held during it, even if it is released
    // before the button.
    if (event.modifiers.control)
        drag.control = true;

    bool keep_aspect = s.aspect_lock.has_value() || event.modifiers.shift;
    double dx = p.x - drag.anchor.x;
    double dy = p.y - drag.anchor.y;
    Rect r;
    if (drag.creating) {
        Point corner = p;
        // Makes a square from the longer distance, towards the pointer's quadrant. From (100, 100)
        // to (70, 150) the side is 50 and the corner becomes (50, 150).
        if (keep_aspect) {
            double side = std::max(std::abs(dx), std::abs(dy));
            corner = { drag.anchor.x + (dx < 0 ? -side : side), drag.anchor.y + (dy < 0 ? -side : side) };
        }
        r = { std::min(drag.anchor.x, corner.x), std::min(drag.anchor.y, corner.y),
            std::abs(corner.x - drag.anchor.x), std::abs(corner.y - drag.anchor.y) };
    } else {
        r = selection::apply_drag(drag.start, drag.handle, { .keep_aspect = keep_aspect, .from_centre = event.modifiers.option }, dx, dy);
    }

    // Command turns snapping off; the guides from the previous move are cleared so that they do
    // not stay on screen.
    if (event.modifiers.command) {
        s.guide_x.reset();
        s.guide_y.reset();
    } else {
        std::uint8_t h = drag.creating ? creating_handle(drag.anchor, p) : drag.handle;
        auto snapped = selection::snap_for_handle(r, h, s.snap_rects, snap_threshold);
        r = snapped.rect;
        s.guide_x = snapped.guide_x;
        s.guide_y = snapped.guide_y;
    }

    // Fitting comes after snapping, so a snapped edge cannot end up outside the display. A new
    // selection is cut, which keeps the pressed corner in place: from x 1800 to 2000 on a display
    // 1920 wide it gets width 120. An existing one is shifted inside instead. A new rectangle
    // without area falls back to the empty start.
    if (s.selection_display) {
        if (drag.creating)
            r = intersection(r, *s.selection_display).value_or(drag.start);
        else
            r = confine(r, *s.selection_display);
    }

    s.selection = r;
    s.relayout_toolbar(shared.display_bounds());
    shared.redraw_all();
}

void OverlayView::mouse_up(MouseEvent const& event)
{
    if (m_kind == OverlayViewKind::Toolbar)
        return;
    auto& shared = *m_shared;
    auto& s = shared.state;
    // Read before the drag is reset below, since it holds whether Control was pressed earlier in
    // the gesture.
    bool keep = (s.drag && s.drag->control) || event.modifiers.control;

    // A press and release without real movement over a window picks that window.
    if (s.drag && s.selection && s.drag->creating && s.drag->pressed_window
        && *s.drag->pressed_window < s.snap_targets.size() && s.selection->width <= 4 && s.selection->height <= 4) {
        // Both sides must be at most 4 points: 3 x 4 counts as a click, 5 x 1 does not. The index
        // was checked against the current list, as pick_window requires.
        std::size_t index = *s.drag->pressed_window;
        pick_window(shared, index);
        s.cycled_window = index;
        s.hovered_window = index;
    }
    s.drag.reset();
    s.guide_x.reset();
    s.guide_y.reset();

    switch (s.mode) {
    case SelectionMode::Keep:
        break;
    case SelectionMode::ControlKeeps:
        // Control switches the mode to Keep for good, so later releases merely adjust the
        // selection. Without it, the release decides as in DecideOnRelease.
        if (keep) {
            s.mode = SelectionMode::Keep;
            break;
        }
        [[fallthrough]];
    case SelectionMode::DecideOnRelease:
        // If no decision comes from the selection, the release cancels the overlay rather than
        // leaving it open.
        if (!s.decide_with_selection(OverlayAction::Capture))
            s.outcome.action = OverlayAction::Cancel;
        break;
    }
    s.relayout_toolbar(shared.display_bounds());
    shared.redraw_all();
}

void OverlayView::right_mouse_down(MouseEvent const& event)
{
    if (m_kind == OverlayViewKind::Selection && event.modifiers.control)
        mouse_down(event);
}

void OverlayView::right_mouse_dragged(MouseEvent const& event)
{
    auto const& drag = m_shared->state.drag;
    // The drag remembers Control, so letting go of the key midway does not strand a right-button
    // gesture.
    if (m_kind == OverlayViewKind::Selection && drag && (event.modifiers.control || drag->control))
        mouse_dragged(event);
}

void OverlayView::right_mouse_up(MouseEvent const& event)
{
    auto const& drag = m_shared->state.drag;
    if (m_kind == OverlayViewKind::Selection && drag && (event.modifiers.control || drag->control))
        mouse_up(event);
}

void OverlayView::mouse_moved(MouseEvent const& event)
{
    auto& shared = *m_shared;
    Point p = event.location;
    if (m_kind == OverlayViewKind::Selection)
        shared.ensure_loupe_snapshot(p);

    auto& s = shared.state;
    bool moved = !s.pointer || *s.pointer != p;
    s.pointer = p;

    auto button = button_at(s, p);
    std::uint8_t handle = no_handle;
    std::optional<std::size_t> window;
    // A toolbar button takes precedence over a selection handle beneath it, and windows are
    // hovered just while there is no selection.
    if (s.selection && !button) {
        int hit = selection::hit_test(*s.selection, p, handle_tolerance);
        handle = hit < 0 ? no_handle : std::uint8_t(hit);
    } else if (!s.selection) {
        window = window_at(s.snap_targets, p);
    }
    std::uint8_t button_code = button ? std::uint8_t(*button) : no_button;

    // Hover can change under a still pointer, for example when the toolbar is laid out elsewhere,
    // so both the position and the hover results are compared before skipping the redraw.
    if (!moved && handle == s.hovered_handle && button_code == s.hovered_button && window == s.hovered_window)
        return;
    s.hovered_handle = handle;
    s.hovered_button = button_code;
    s.hovered_window = window;
    shared.redraw_all();
}

void OverlayView::key_down(KeyEvent const& event)
{
    auto& shared = *m_shared;
    auto& s = shared.state;
    auto const& modifiers = event.modifiers;
    if (!is_bound(event.key, modifiers.command))
        return;

    switch (event.key) {
    case Key::Return:
    case Key::KeypadEnter:
        s.decide_with_selection(OverlayAction::Capture);
        break;
    case Key::Escape:
    case Key::W:
        s.outcome.action = OverlayAction::Cancel;
        break;
    case Key::Q:
        s.outcome.action = OverlayAction::Quit;
        break;
    case Key::E:
        s.outcome.action = OverlayAction::OpenEditor;
        break;
    case Key::R:
        // The gesture ends only after the decision succeeded; otherwise a running drag goes on.
        // Unlike the toolbar button, R does not stop a recording.
        if (!s.recording && s.decide_with_selection(s.camera ? OverlayAction::RecordWithCameraAndMicrophone : OverlayAction::Record)) {
            end_gesture_for_recording(s);
            s.relayout_toolbar(shared.display_bounds());
        }
        break;
    case Key::S:
        if (!s.recording)
            s.decide_with_selection(OverlayAction::ScrollingCapture);
        break;
    case Key::P:
        if (s.selection && !s.recording) {
            s.camera = !s.camera;
            s.relayout_toolbar(shared.display_bounds());
        }
        break;
    case Key::T:
        // Needs a selection, and does not restart a countdown that is already running.
        if (s.selection && !s.countdown)
            start_countdown(shared);
        break;
    case Key::Slash:
        s.help_visible = !s.help_visible;
        break;
    case Key::A:
        toggle_aspect_lock(s);
        break;
    case Key::Tab:
        cycle_window(shared, modifiers.shift);
        break;
    case Key::Left:
    case Key::Right:
    case Key::Down:
    case Key::Up:
        arrow(shared, event.key, modifiers);
        break;
    case Key::Other:
        break;
    }
    shared.redraw_all();
}

}
