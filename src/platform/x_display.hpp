#pragma once

#include "platform/error.hpp"

namespace velmox::platform {

// Opens the X display named by DISPLAY once and closes it again, so that a command that
// cannot work without it says why before anything else: "could not open X display: DISPLAY
// is not set", or the display's name when it does not open. Any thread.
Result<> check_x_display();

}
