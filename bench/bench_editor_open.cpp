// `velmox edit` from its start to its window mapped with the page loaded, against a
// minimal WebKitGTK program that loads the same editor.html and maps at load-finished.
// Target: under 500 ms, and within 1.2 times the floor.
#include "support.hpp"

#include "support/support.hpp"

#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fmt/core.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Windows come and go while we look at them; a vanished one is simply not the editor.
int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

// The mapped top-level window titled "Velmox", or 0.
Window mapped_editor(Display* display)
{
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // An editor loading off the screen is mapped past the window manager, not shown yet.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.override_redirect)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name && std::string_view(name) == "Velmox")
            found = children[i];
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

// Seconds from starting the program to its window mapped; the window is then closed and
// the program reaped.
double open_and_close(Display* display, std::vector<std::string> const& argv)
{
    auto const started = std::chrono::steady_clock::now();
    auto const pid = velmox::bench::start_program(argv);
    Window window = 0;
    for (auto const deadline = std::chrono::steady_clock::now() + 30s; !window && std::chrono::steady_clock::now() < deadline;) {
        window = mapped_editor(display);
        if (!window)
            std::this_thread::sleep_for(2ms);
    }
    if (!window) {
        std::fprintf(stderr, "%s showed no window\n", argv[0].c_str());
        std::exit(1);
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    ::waitpid(pid, nullptr, 0);
    return seconds;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}

int main()
{
    velmox::test::TempHome home;
    Display* display = XOpenDisplay(nullptr);
    XSetErrorHandler(ignore_x_error);
    if (!display) {
        std::fprintf(stderr, "bench_editor_open needs an X display\n");
        return 1;
    }
    std::vector<std::string> const ours { velmox::test::velmox_executable().string(), "edit" };
    // The first session writes the page the floor then loads, and warms the caches for both.
    open_and_close(display, ours);
    auto const page = home.support_directory() / "library" / "editor.html";
    std::vector<std::string> const floor { VELMOX_EDITOR_FLOOR, page.string() };
    open_and_close(display, floor);

    // In turns, so that both see the same load on a shared machine.
    std::vector<double> ours_times, floor_times;
    for (int run = 0; run < 7; ++run) {
        ours_times.push_back(open_and_close(display, ours));
        floor_times.push_back(open_and_close(display, floor));
    }
    velmox::bench::report("editor open to mapped page", median(ours_times) * 1000, median(floor_times) * 1000, "ms");
    XCloseDisplay(display);
}
