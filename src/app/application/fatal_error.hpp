#pragma once

#include "platform/error.hpp"

namespace velmox::application {

// Writes "Error: " and the failure's full report to standard error. When standard error is
// not a terminal and VELMOX_AUTOMATION_CAPTURE is absent, also shows the top message in a
// critical alert (zenity, found on PATH) that is started with /dev/null for its standard
// streams and no other descriptor of ours, and not waited for; an alert that cannot be
// started is logged as an error. Main thread.
void present_fatal_error(Error const& error);

}
