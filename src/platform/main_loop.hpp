#pragma once

#include <chrono>
#include <functional>
#include <memory>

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

// Turns SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed terminal) into a request to
// stop, delivered by calling `stop` on the application's event loop while it runs on the
// main thread, for as long as the watch lives. After the first of them, and once the watch
// is gone, the signals have their default actions again: a second Ctrl-C ends the process
// at once. Create and drop it on the main thread.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void()> stop);
    ~StopSignalWatch();
    StopSignalWatch(StopSignalWatch const&) = delete;
    StopSignalWatch& operator=(StopSignalWatch const&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// What to do when the X server goes away under the GUI toolkit's connection, which cannot
// go on without its display. `handler` runs on the thread that noticed and must end the
// process; an empty one restores the toolkit's own ending (exit status 1). Any thread.
void on_display_lost(std::function<void()> handler);

}
