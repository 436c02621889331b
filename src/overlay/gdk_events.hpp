#pragma once

#include "overlay/view.hpp"

typedef union _GdkEvent GdkEvent;

// Feeds GDK events of an overlay panel to its view. Positions come from the event's root
// coordinates, so the panel's own placement does not matter.
namespace velmox_overlay::view {

// The roles of the held modifiers, by the overlay's key table (modifier_keys.hpp). `state`
// is a GdkModifierType.
Modifiers modifiers_from_gdk(unsigned state);

// The overlay's key for a GDK key value; letters in either case.
Key key_from_gdk(unsigned keyval);

// Hands a button, motion or key event to `view`. `main_display_origin` is the root position of
// the main display's top-left corner, the origin of global points. Returns false for events the
// overlay does not handle (double clicks, other buttons, other event types).
bool dispatch_gdk_event(OverlayView& view, GdkEvent const* event, Point main_display_origin);

// The name of the GDK cursor for `cursor` (for gdk_cursor_new_from_name).
char const* gdk_cursor_name(Cursor cursor);

}
