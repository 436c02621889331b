#pragma once

namespace velmox::platform {

// Names the calling thread for debuggers, `top -H` and crash reports. The kernel keeps 15
// bytes; a longer name is cut.
void name_this_thread(char const* name);

}
