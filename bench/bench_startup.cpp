// Process start-up, which every capture pays (the agent starts a child per action): `velmox
// --help` against /bin/true, and `velmox agent-capture` from its start to its overlay window
// mapped against `slop` (Debian's selection tool) to its own window, on the same X server.
// The overlay floor (GTK 3, a snapshot of the screen and one window over it that paints it, the
// least such an overlay does here) is measured against slop in the same runs, and so is the
// same window bare, without the snapshot.
#include "support.hpp"

#include "support/support.hpp"

#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace velmox;

namespace {

[[noreturn]] void die(std::string const& message)
{
    fmt::print(stderr, "bench_startup: {}\n", message);
    std::exit(1);
}

pid_t spawn(std::vector<std::string> const& argv)
{
    std::vector<char*> arguments;
    for (auto const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0)
        die(fmt::format("could not start {}", argv[0]));
    return pid;
}

// Seconds from starting the program to the first window mapped on the screen, as the X
// server reports it to a client that watches the root; the program is then ended.
double seconds_to_first_map(::Display* display, std::vector<std::string> const& argv)
{
    XSync(display, True); // drop what earlier runs left
    auto const start = std::chrono::steady_clock::now();
    auto const pid = spawn(argv);
    auto const deadline = start + std::chrono::seconds(20);
    std::optional<double> seconds;
    while (!seconds && std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !seconds)
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (!seconds) {
            pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
            poll(&descriptor, 1, 5);
        }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!seconds)
        die(fmt::format("{} mapped no window", argv[0]));
    return *seconds;
}

}

int main()
{
    if (!bench::have_program("slop"))
        die("slop is missing (scripts/setup --bench)");
    int const repetitions = 21;
    test::TempHome const home;
    auto const velmox = test::velmox_executable().string();

    auto const [help, truth] = bench::median_seconds(
        repetitions, [&] { bench::run_peer({ velmox, "--help" }); }, [&] { bench::run_peer({ "/bin/true" }); });
    bench::report("start-up velmox --help vs /bin/true", help * 1000, truth * 1000, "ms");

    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        die("cannot open $DISPLAY (run under scripts/with-display)");
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    std::vector<double> overlay, selection, floor, bare_floor;
    for (int i = 0; i < repetitions; ++i) {
        overlay.push_back(seconds_to_first_map(display, { velmox, "agent-capture" }));
        selection.push_back(seconds_to_first_map(display, { "slop" }));
        floor.push_back(seconds_to_first_map(display, { VELMOX_OVERLAY_FLOOR }));
        bare_floor.push_back(seconds_to_first_map(display, { VELMOX_OVERLAY_FLOOR, "--bare" }));
    }
    auto const median_ms = [](std::vector<double>& values) {
        std::ranges::sort(values);
        return values[values.size() / 2] * 1000;
    };
    auto const slop_ms = median_ms(selection);
    bench::report("overlay agent-capture vs slop", median_ms(overlay), slop_ms, "ms");
    bench::report("overlay floor (GTK, snapshot) vs slop", median_ms(floor), slop_ms, "ms");
    bench::report("overlay floor (GTK, bare window) vs slop", median_ms(bare_floor), slop_ms, "ms");
    XCloseDisplay(display);
    return 0;
}
