#pragma once

#include "overlay/outcome.hpp"
#include "overlay/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>

// How the overlay's views turn mouse and key events into changes of the shared state and
// into the outcome. Events arrive already converted to global points, so this code runs
// without a window; the GTK adapter feeds it from real events.
namespace velmox_overlay::view {

using state::Shared;

enum class OverlayViewKind : std::uint8_t {
    Selection = 0, // the full-screen view of one display's panel
    Toolbar = 1,   // the view of the toolbar panel
};

enum class Cursor : std::uint8_t { Arrow, Crosshair };

// Modifier keys by their roles: on this platform Command is Ctrl, Control is Super and
// Option is Alt.
struct Modifiers {
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;
};

struct MouseEvent {
    Point location; // global points
    Modifiers modifiers;
};

enum class Key : std::uint8_t {
    Return,
    KeypadEnter,
    Escape,
    A,
    E,
    P,
    Q,
    R,
    S,
    T,
    W,
    Slash, // "?" with Shift
    Tab,
    Left,
    Right,
    Down,
    Up,
    Other,
};

struct KeyEvent {
    Key key = Key::Other;
    Modifiers modifiers;
};

// The window frame clipped to the display it lies on most, with that display's bounds;
// none when it lies off every display.
struct WindowSelection {
    Rect selection;
    Rect display;
};
std::optional<WindowSelection> window_selection(std::span<state::DisplayInfo const> displays, Rect const& frame);

// One panel's view. Every handler runs on the main thread and, when it changed something,
// ends with Shared::redraw_all.
class OverlayView {
public:
    OverlayView(std::shared_ptr<Shared> shared, OverlayViewKind kind);

    OverlayViewKind kind() const { return m_kind; }
    // The arrow over the toolbar, the crosshair over a display.
    Cursor cursor() const;

    void mouse_down(MouseEvent const& event);
    void mouse_dragged(MouseEvent const& event);
    void mouse_up(MouseEvent const& event);
    // A right-button gesture acts as a left-button one only with Control.
    void right_mouse_down(MouseEvent const& event);
    void right_mouse_dragged(MouseEvent const& event);
    void right_mouse_up(MouseEvent const& event);
    void mouse_moved(MouseEvent const& event);
    void key_down(KeyEvent const& event);

private:
    void toolbar_press(Point location);
    void selection_press(MouseEvent const& event);

    std::shared_ptr<Shared> m_shared;
    OverlayViewKind m_kind;
};

}
