#pragma once

#include <chrono>

// The GUI toolkit's event loop: GTK 3 on X11, turning on GLib's main contexts.
namespace velmox::platform {

// Whether the calling thread is the process's main thread.
bool is_main_thread();

// Initialises the GUI toolkit (GTK) once per process, on the main thread; later calls, and
// calls from other threads, do nothing. Reports whether the toolkit is initialised.
bool initialise_toolkit_once();

enum class EventLoop {
    // The calling thread's own main context; the main thread's is the application's.
    CurrentThread,
    // The application's (GLib's default) main context, where the toolkit's events arrive.
    // Off the main thread, the same as CurrentThread.
    Application,
};

// Waits at most `max_wait` for a source of the loop to become ready and dispatches what is
// ready then; returns after that one round. A thread without a main context of its own only
// waits. Never blocks longer than `max_wait`.
void run_event_loop_once(EventLoop loop, std::chrono::nanoseconds max_wait);

}
