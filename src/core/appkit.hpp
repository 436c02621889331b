#pragma once

namespace velmox_core::appkit {

// Makes sure the GUI toolkit has finished starting before windows, events or event monitors
// are used: initialises it on the main thread, once per process. Later calls, and calls from
// other threads, do nothing.
void finish_launching_once();

}
