#pragma once

#include "platform/error.hpp"

namespace velmox::capture {

// Succeeds when the screen can be captured. Fails with the X display's name when it cannot
// be opened, and with the setup hint when it opens but its root window cannot be read.
// Main thread.
Result<> require_screen_capture();

}
