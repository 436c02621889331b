#pragma once

#include "platform/error.hpp"

// Whether this process can capture the screen. X11 has no permission of its own for it:
// a client that can connect to the display can read every pixel.
namespace velmox::platform::screen_access {

// Whether one pixel of the root window of the display named by DISPLAY can be read. Fails
// with the display's name when the display cannot be opened at all: that is no missing
// permission, and the user must be told which display was tried. Any thread; blocks for
// one round trip.
Result<bool> root_window_access();

// The same, with a display that cannot be opened counted as unreadable. Never fails.
bool root_window_readable();

}
