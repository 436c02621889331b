#include "platform/log.hpp"
#include "platform/main_loop.hpp"
#include "platform/x11/connection.hpp"

#include <atomic>
#include <clocale>
#include <gtk/gtk.h>
#include <mutex>

// Apart from the event loop, which is GLib's alone: GTK is mapped only by the processes that
// show its windows.
namespace velmox::platform {

bool initialise_toolkit_once()
{
    // The toolkit may be set up once per process and only on the main thread.
    static constinit std::once_flag once;
    static constinit std::atomic<bool> initialised = false;
    if (!is_main_thread())
        return initialised.load();
    std::call_once(once, [] {
        initialised = gtk_init_check(nullptr, nullptr);
        // GTK adopts the user's locale for the whole process; numbers must keep reading and
        // writing with a decimal point (JSON, configuration), so that category stays "C".
        setlocale(LC_NUMERIC, "C");
        x11::install_error_handler();
        if (!initialised)
            log::error("velmox::platform", "could not initialise GTK: no usable X display");
    });
    return initialised.load();
}

}
