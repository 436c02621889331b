// `velmox edit` left alone on a library of 1,000 captures, against a bare WebKitGTK program
// showing the same editor.html: CPU time over 20 s once both have settled, counting each
// program with the web and network processes it started. The floor is measured again with the
// idle rhythm of the editor's loop added (a wake-up every 0.03 s that reads the ownership token,
// and nothing else), beside the other two. Target: at most 1.2 times that turning floor.
#include "support.hpp"

#include "core/encode/png.hpp"
#include "core/library/library.hpp"
#include "core/library/search.hpp"
#include "support/support.hpp"

#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fmt/core.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t capture_count = 1000;
constexpr auto settle = 5s;
constexpr auto idle = 20s;

template<typename T>
T checked(velmox::Result<T>&& result)
{
    if (!result) {
        std::fprintf(stderr, "bench_editor_idle: %s\n", result.error().full().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

// A thousand real stills in the default library, filed as plain rows beside their files
// (adding through the library would flush every file to disk and take far longer), with their
// text already recognised: left alone, a library still being indexed is not idle.
void fill_library()
{
    auto library = checked(velmox_core::library::Library::open());
    auto const png = checked(velmox_core::encode::encode_png(velmox::bench::draw_ui(640, 400, 1)));
    auto& db = library.connection;
    checked(db.execute("BEGIN IMMEDIATE"));
    for (std::size_t i = 0; i < capture_count; ++i) {
        auto const id = fmt::format("20260101-{:06}-{:032x}", i, i);
        auto const file = id + ".png";
        velmox::bench::write_bytes(library.dir / file, png);
        auto const created = fmt::format("2026-01-01T{:02}:{:02}:{:02}.000+00:00", i / 3600, i / 60 % 60, i % 60);
        checked(db.execute("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title) "
                           "VALUES (?1, ?2, ?3, 640, 400, ?4, 'still', ?5, 'Terminal', 'a window')",
            { id, created, file, static_cast<std::int64_t>(png.size()), static_cast<std::int64_t>(i + 1) }));
        checked(db.execute("INSERT INTO ocr_documents (capture_id, text, indexed_at, engine_version) VALUES (?1, 'Terminal', ?2, ?3)",
            { id, created, velmox_core::library::search::ocr_engine_version }));
    }
    checked(db.execute("COMMIT"));
}

// The mapped top-level windows titled "Velmox".
std::size_t mapped_editors(Display* display)
{
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::size_t found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // An editor loading off the screen is mapped past the window manager, not shown yet.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.override_redirect)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name && std::string_view(name) == "Velmox")
            ++found;
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

void wait_for_editors(Display* display, std::size_t count)
{
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (mapped_editors(display) < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "bench_editor_idle: no editor window\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(20ms);
    }
}

// CPU seconds of `pid` and every process below it.
double tree_cpu_seconds(std::map<pid_t, velmox::bench::ProcessStat> const& table, pid_t pid)
{
    double total = 0;
    for (auto const member : velmox::bench::process_tree(table, pid))
        if (auto found = table.find(member); found != table.end())
            total += found->second.cpu_seconds;
    return total;
}

struct IdleCpu {
    double ours;
    double floor;
    double floor_turning;
};

// All three idle side by side over the same seconds, so that they see the same machine.
IdleCpu measure(Display* display, fs::path const& floor, fs::path const& page)
{
    auto const ours = velmox::bench::start_program({ velmox::test::velmox_executable().string(), "edit" });
    wait_for_editors(display, 1);
    auto const peer = velmox::bench::start_program({ floor.string(), page.string() });
    wait_for_editors(display, 2);
    auto const turning = velmox::bench::start_program({ floor.string(), page.string(), "--turns" });
    wait_for_editors(display, 3);
    std::this_thread::sleep_for(settle);
    auto const before = velmox::bench::process_table();
    std::this_thread::sleep_for(idle);
    auto const after = velmox::bench::process_table();
    auto const seconds = std::chrono::duration<double>(idle).count();
    auto const cpu = [&](pid_t pid) { return (tree_cpu_seconds(after, pid) - tree_cpu_seconds(before, pid)) / seconds * 100.0; };
    IdleCpu const measured { cpu(ours), cpu(peer), cpu(turning) };
    for (auto const pid : { ours, peer, turning }) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    // The web processes go once their program has; the next run should not see them.
    std::this_thread::sleep_for(1s);
    return measured;
}

}

int main()
{
    // Neither program talks to an accessibility bus, which would wake both at its own pace.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // The floor paints with the processor, as the editor does.
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
    velmox::test::TempHome home;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_editor_idle needs an X display\n");
        return 1;
    }
    // A window that goes away while it is asked about is simply not an editor.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fill_library();
    auto const page = home.support_directory() / "library" / "editor.html";
    auto const floor = fs::path(VELMOX_EDITOR_FLOOR);
    // The first run makes the gallery's thumbnails and warms the caches for both.
    measure(display, floor, page);
    std::vector<double> ours_cpu, peer_cpu, turning_cpu;
    for (int run = 0; run < 3; ++run) {
        auto const measured = measure(display, floor, page);
        ours_cpu.push_back(measured.ours);
        peer_cpu.push_back(measured.floor);
        turning_cpu.push_back(measured.floor_turning);
    }
    auto const median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    velmox::bench::report("editor idle CPU vs floor turning", median(ours_cpu), median(turning_cpu), "%");
    velmox::bench::report("editor idle CPU (% of a core)", median(ours_cpu), median(peer_cpu), "%");
    velmox::bench::report("floor turning every 0.03 s vs floor", median(turning_cpu), median(peer_cpu), "%");
    XCloseDisplay(display);
}
