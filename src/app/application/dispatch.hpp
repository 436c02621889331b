#pragma once

#include "platform/error.hpp"

namespace velmox::application {

// Chooses between the resident agent and the command line from the process's own
// arguments and executable, parses the command line (help and usage errors end the
// process there) and runs the chosen command. Main thread.
Result<> dispatch_command();

}
