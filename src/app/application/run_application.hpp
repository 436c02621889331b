#pragma once

namespace velmox::application {

// The whole life of the process: logging first, the start line, then the chosen mode or
// command. A failure is reported (present_fatal_error) and gives status 1; success gives 0.
// Help and usage errors end the process earlier, with 0 and 2. Main thread.
int run_application();

}
