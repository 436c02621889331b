/*
 * Translates GDK input events into calls on the overlay's view. `dispatch_gdk_event` picks the
 * event's member by its type, turns root coordinates into global points and the state mask into
 * modifier roles, then calls one view method. The functions keep no state of their own, so the
 * event alone decides the outcome.
 */
#include "overlay/gdk_events.hpp"

#include "overlay/modifier_keys.hpp"

#include <gdk/gdk.h>

namespace velmox_overlay::view {

namespace {

// The key table spells out GDK's masks so that the drawing needs no GTK headers.
static_assert(GDK_SHIFT_MASK == 1u << 0 && GDK_CONTROL_MASK == 1u << 2 && GDK_MOD1_MASK == 1u << 3 && GDK_MOD4_MASK == 1u << 6
    && GDK_SUPER_MASK == 1u << 26);

MouseEvent mouse_event(double x_root, double y_root, unsigned state, Point origin)
{
    return { { x_root - origin.x, y_root - origin.y }, modifiers_from_gdk(state) };
}

}

Modifiers modifiers_from_gdk(unsigned state)
{
    // A role counts as held when its mask shares a bit with `state`. GDK reports the state from
    // just before the event, so pressing Shift itself arrives without the Shift bit.
    auto const held = [state](ModifierRole role) { return (state & modifier_key(role).gdk_mask) != 0; };
    return {
        .shift = held(ModifierRole::Shift),
        .control = held(ModifierRole::Control),
        .option = held(ModifierRole::Option),
        .command = held(ModifierRole::Command),
    };
}

Key key_from_gdk(unsigned keyval)
{
    // Lowering folds letters only: Shift+A arrives as `A` and matches `a`, while `?` is a key
    // value of its own and needs its own case beside the slash.
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_Return:
        return Key::Return;
    case GDK_KEY_KP_Enter:
        return Key::KeypadEnter;
    case GDK_KEY_Escape:
        return Key::Escape;
    case GDK_KEY_a:
        return Key::A;
    case GDK_KEY_e:
        return Key::E;
    case GDK_KEY_p:
        return Key::P;
    case GDK_KEY_q:
        return Key::Q;
    case GDK_KEY_r:
        return Key::R;
    case GDK_KEY_s:
        return Key::S;
    case GDK_KEY_t:
        return Key::T;
    case GDK_KEY_w:
        return Key::W;
    case GDK_KEY_slash:
    case GDK_KEY_question:
        return Key::Slash;
    // Shift+Tab arrives as ISO_Left_Tab.
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
        return Key::Tab;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return Key::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return Key::Right;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return Key::Down;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return Key::Up;
    default:
        return Key::Other;
    }
}

bool dispatch_gdk_event(OverlayView& view, GdkEvent const* event, Point origin)
{
    // GDK sends a double click as an extra event after the ordinary second press, so leaving that
    // type to the default loses no press.
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
        auto const& button = event->button;
        auto mouse = mouse_event(button.x_root, button.y_root, button.state, origin);
        bool press = event->type == GDK_BUTTON_PRESS;
        if (button.button == GDK_BUTTON_PRIMARY) {
            press ? view.mouse_down(mouse) : view.mouse_up(mouse);
            return true;
        }
        if (button.button == GDK_BUTTON_SECONDARY) {
            press ? view.right_mouse_down(mouse) : view.right_mouse_up(mouse);
            return true;
        }
        return false;
    }
    case GDK_MOTION_NOTIFY: {
        auto const& motion = event->motion;
        auto mouse = mouse_event(motion.x_root, motion.y_root, motion.state, origin);
        // The primary button wins when both are held; a drag with only the middle button counts as
        // a plain move.
        if (motion.state & GDK_BUTTON1_MASK)
            view.mouse_dragged(mouse);
        else if (motion.state & GDK_BUTTON3_MASK)
            view.right_mouse_dragged(mouse);
        else
            view.mouse_moved(mouse);
        return true;
    }
    case GDK_KEY_PRESS:
        // Keys without a meaning here are passed on too, as `Key::Other`, and count as handled.
        view.key_down({ key_from_gdk(event->key.keyval), modifiers_from_gdk(event->key.state) });
        return true;
    default:
        return false;
    }
}

char const* gdk_cursor_name(Cursor cursor)
{
    return cursor == Cursor::Arrow ? "default" : "crosshair";
}

}
