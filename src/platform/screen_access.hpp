#pragma once

// Whether this process can capture the screen. X11 has no permission of its own for it:
// a client that can connect to the display can read every pixel.
namespace velmox::platform::screen_access {

// True when the display named by DISPLAY opens and one pixel of its root window can be
// read. Never fails; any failure is a false. Any thread; blocks for one round trip.
bool root_window_readable();

}
