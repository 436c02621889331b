// The editor as a user sees it, measured from outside the process by grabbing its window:
// from the command to the first frame that shows the capture, for `annotate` on a
// 1920 × 1080 PNG and for `edit` on libraries of 1,000 and 100,000 captures, against the
// bare WebKitGTK view showing the same picture (the floor) and `ksnip -e` (the peer), in
// turns. Also: whether the first visible frame already holds the editor's layout, where our
// time goes (from the editor's own start-up log), the first open on a fresh HOME against a
// warm one, and the memory (PSS) of the open editor against the floor's.
// Targets: picture at most 1.3 × the floor; first run at most 1.5 × a warm open; PSS at
// most 1.3 × the floor.
#include "support.hpp"

#include "core/config/preferences.hpp"
#include "core/encode/png.hpp"
#include "core/library/library.hpp"
#include "support/support.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int runs = 3;
// The picture's mark: a block of one colour no user interface uses, found again in grabs
// whatever the program scales the picture to.
constexpr std::uint8_t mark[3] = { 250, 0, 200 };

template<typename T>
T checked(velmox::Result<T>&& result)
{
    if (!result) {
        std::fprintf(stderr, "bench_editor_picture: %s\n", result.error().full().c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

// The picture at its size, or as the library's thumbnail of it: the gallery that `edit` opens
// on shows the thumbnails.
std::vector<std::uint8_t> marked_picture(std::uint32_t width, std::uint32_t height)
{
    auto image = velmox::bench::draw_ui(width, height, 11);
    // In the middle, and along the right edge where no first-run panel covers it; placed as
    // on a 1920 × 1080 picture.
    auto const block = [&](std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
        for (auto y = top * height / 1080; y < bottom * height / 1080; ++y)
            for (auto x = left * width / 1920; x < right * width / 1920; ++x)
                std::copy(mark, mark + 3, image.pixel(x, y));
    };
    block(660, 340, 1260, 740);
    block(1720, 100, 1880, 980);
    return checked(velmox_core::encode::encode_png(image));
}

// The mark's colour, also where a modal panel's backdrop darkens it (the first-run checklist
// covers the editor with one): a uniform darkening keeps red to blue at the mark's ratio.
bool is_mark(int r, int g, int b)
{
    return g < 12 && r >= 60 && std::abs(r * mark[2] - b * mark[0]) < 12 * mark[0];
}

// What a grab of a window holds.
struct Grab {
    std::size_t marked = 0;  // pixels of the picture's mark
    std::size_t colours = 0; // distinct colours in a sparse sample
    bool drawn = false;      // the program has drawn into it: not only the server's black and white
};

std::optional<Grab> grab(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    // Only the part on the screen can be grabbed (a window may reach past its edge).
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    int const width = std::min(attributes.width, DisplayWidth(display, DefaultScreen(display)) - x) - std::max(0, -x);
    int const height = std::min(attributes.height, DisplayHeight(display, DefaultScreen(display)) - y) - std::max(0, -y);
    if (width <= 0 || height <= 0)
        return Grab {};
    XImage* image = XGetImage(display, window, std::max(0, -x), std::max(0, -y), unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    Grab seen;
    std::set<std::uint32_t> colours;
    for (int y = 0; y < image->height; ++y) {
        auto const* row = reinterpret_cast<std::uint32_t const*>(image->data + std::size_t(y) * std::size_t(image->bytes_per_line));
        for (int x = 0; x < image->width; ++x) {
            std::uint32_t const pixel = row[x] & 0xffffff;
            int const r = int(pixel >> 16), g = int(pixel >> 8 & 0xff), b = int(pixel & 0xff);
            if (is_mark(r, g, b))
                ++seen.marked;
            if (x % 7 == 0 && y % 7 == 0 && colours.size() < 64)
                colours.insert(pixel);
            seen.drawn = seen.drawn || (pixel != 0 && pixel != 0xffffff);
        }
    }
    seen.colours = colours.size();
    XDestroyImage(image);
    return seen;
}

// Top-level windows mapped now, at least 300 pixels wide and high (not tooltips or icons).
std::set<Window> big_windows(Display* display)
{
    std::set<Window> found;
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && !attributes.override_redirect && attributes.width >= 300 && attributes.height >= 300)
            found.insert(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

struct Opening {
    double mapped = -1;  // seconds from the command to the window mapped
    double picture = -1; // to the first grab that shows the mark
    bool layout_at_map = false;
    double pss_mib = 0; // the program and the processes it started, once the picture shows
    std::map<std::string, double> steps; // the program's own start-up log, seconds from the command
};

double pss_mib(pid_t pid)
{
    double kib = 0;
    for (auto const member : velmox::bench::process_tree(velmox::bench::process_table(), pid)) {
        std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", member));
        for (std::string line; std::getline(rollup, line);)
            if (line.starts_with("Pss:"))
                kib += std::stod(line.substr(4));
    }
    return kib / 1024;
}

void end_program(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (auto const deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The log file our program writes when its error stream is no terminal.
fs::path log_file()
{
    return fs::path(std::getenv("HOME")) / "Library" / "Logs" / "Velmox" / "velmox.log";
}

// Where the floor writes its steps, in the same form (VELMOX_FLOOR_TRACE).
fs::path floor_trace_file()
{
    return fs::path(std::getenv("HOME")) / "floor-steps.log";
}

std::uintmax_t log_size(fs::path const& file)
{
    std::error_code error;
    auto const size = fs::file_size(file, error);
    return error ? 0 : size;
}

// "2026-12-17T19:50:00.123456+00:00 debug velmox::startup: main" lines of the log written after
// `from`, as seconds after `started` (wall clock).
std::map<std::string, double> startup_steps(fs::path const& file, std::uintmax_t from, std::chrono::system_clock::time_point started)
{
    constexpr std::string_view target = "velmox::startup: ";
    std::map<std::string, double> steps;
    std::ifstream stream(file);
    stream.seekg(std::streamoff(from));
    for (std::string line; std::getline(stream, line);) {
        auto const marker = line.find(target);
        if (marker == std::string::npos || line.size() < 26)
            continue;
        std::tm parts {};
        std::istringstream when(line.substr(0, 19));
        when >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
        auto const micro = std::stol(line.substr(20, 6));
        auto const seconds = timegm(&parts);
        auto const at = std::chrono::system_clock::from_time_t(seconds) + std::chrono::microseconds(micro);
        steps[line.substr(marker + target.size())] = std::chrono::duration<double>(at - started).count();
    }
    return steps;
}

Opening open_and_watch(Display* display, std::vector<std::string> const& argv, bool ours, bool measure_memory = false)
{
    auto const before = big_windows(display);
    auto const steps_file = ours ? log_file() : floor_trace_file();
    auto const log_from = log_size(steps_file);
    if (ours)
        ::setenv("VELMOX_LOG", "warn,velmox::startup=debug", 1);
    auto const wall = std::chrono::system_clock::now();
    auto const started = Clock::now();
    auto const pid = velmox::bench::start_program(argv);
    ::unsetenv("VELMOX_LOG");
    auto const since = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    Opening opening;
    Window window = 0;
    bool first_drawn = false;
    for (auto const deadline = started + 120s; opening.picture < 0 && Clock::now() < deadline;) {
        if (!window) {
            for (auto const candidate : big_windows(display))
                if (!before.contains(candidate))
                    window = candidate;
            if (!window) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            opening.mapped = since();
        }
        auto const seen = grab(display, window);
        if (!seen) {
            window = 0;
            continue;
        }
        // The first frame the program draws into its mapped window is the one judged.
        if (seen->drawn && !std::exchange(first_drawn, true))
            opening.layout_at_map = seen->colours > 8;
        if (seen->marked >= 300)
            opening.picture = since();
    }
    // A run that never showed the picture is left out of the figures rather than ending them all.
    if (opening.picture < 0)
        std::fprintf(stderr, "bench_editor_picture: %s showed no picture (window %s)\n", argv[0].c_str(),
            opening.mapped < 0 ? "never mapped" : fmt::format("mapped after {:.1f} s", opening.mapped).c_str());
    if (measure_memory) {
        std::this_thread::sleep_for(2s);
        opening.pss_mib = pss_mib(pid);
    }
    end_program(pid);
    opening.steps = startup_steps(steps_file, log_from, wall);
    // The web processes go once their program has; the next run should not count them.
    std::this_thread::sleep_for(300ms);
    return opening;
}

// The median of the runs that gave a figure (negative: none); NaN when none did.
double median(std::vector<double> values)
{
    std::erase_if(values, [](double value) { return value < 0; });
    if (values.empty())
        return std::nan("");
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// The library of `count` stills, each with a thumbnail, made in a few statements: the rows by
// one insert, the files as hard links to a few copies of the marked picture and of a small
// thumbnail of it (the gallery that `edit` opens reads the rows and the thumbnails in view;
// which bytes the others hold does not matter). A file takes at most 65,000 links on ext4.
void fill_library(std::size_t count, std::vector<std::uint8_t> const& png, std::vector<std::uint8_t> const& thumbnail_png)
{
    constexpr std::size_t links_per_file = 60000;
    auto library = checked(velmox_core::library::Library::open());
    auto& db = library.connection;
    checked(db.execute("BEGIN IMMEDIATE"));
    checked(db.execute("DELETE FROM thumbnails"));
    checked(db.execute("DELETE FROM captures"));
    checked(db.execute("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title) "
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                       "SELECT printf('20260101-%06d-%032x', i, i), "
                       "printf('2026-01-%02dT%02d:%02d:%02d.000+00:00', 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60), "
                       "printf('20260101-%06d-%032x.png', i, i), 1920, 1080, ?2, 'still', i + 1, 'Terminal', 'a window' FROM n",
        { static_cast<std::int64_t>(count), static_cast<std::int64_t>(png.size()) }));
    checked(db.execute("INSERT INTO thumbnails (capture_id, file, width, height, updated_at) "
                       "SELECT id, 'thumbnails/' || id || '.thumb-v1.png', 320, 180, created FROM captures"));
    checked(db.execute("COMMIT"));
    fs::create_directories(library.dir / "thumbnails");
    for (std::size_t first = 0; first < count; first += links_per_file) {
        auto const original = library.dir / fmt::format("original-{}.png", first / links_per_file);
        auto const original_thumbnail = library.dir / "thumbnails" / fmt::format("original-{}.png", first / links_per_file);
        velmox::bench::write_bytes(original, png);
        velmox::bench::write_bytes(original_thumbnail, thumbnail_png);
        for (std::size_t i = first; i < std::min(count, first + links_per_file); ++i) {
            auto const id = fmt::format("20260101-{:06}-{:032x}", i, i);
            // Links left by a smaller library made earlier in the run are kept.
            std::error_code ignored;
            fs::create_hard_link(original, library.dir / (id + ".png"), ignored);
            fs::create_hard_link(original_thumbnail, library.dir / "thumbnails" / (id + ".thumb-v1.png"), ignored);
        }
    }
}

struct Series {
    std::vector<double> ours, floor, peer;
    std::vector<Opening> ours_openings, floor_openings;
    // Another build of ours (VELMOX_BENCH_BEFORE), opened in the same turns.
    Series* before = nullptr;
};

// Where the time goes: each step's median, in the order the steps happen.
void print_steps(std::vector<Opening> const& openings)
{
    std::map<std::string, std::vector<double>> steps;
    std::vector<double> mapped, pictures;
    int blank = 0;
    for (auto const& opening : openings) {
        pictures.push_back(opening.picture);
        for (auto const& [step, at] : opening.steps)
            steps[step].push_back(at);
        mapped.push_back(opening.mapped);
        blank += opening.layout_at_map ? 0 : 1;
    }
    std::vector<std::pair<double, std::string>> ordered;
    for (auto const& [step, values] : steps)
        ordered.emplace_back(median(values), step);
    ordered.emplace_back(median(mapped), "window mapped (grab)");
    ordered.emplace_back(median(pictures), "picture shown (grab)");
    std::ranges::sort(ordered);
    for (auto const& [at, step] : ordered)
        fmt::print("  {:<38} {:>10.0f} ms\n", step, at * 1000);
    fmt::print("  {:<38} {:>10} of {}\n", "first frames without the layout", blank, openings.size());
}

void report_series(std::string const& name, Series const& series)
{
    velmox::bench::report(name + " vs floor", median(series.ours) * 1000, median(series.floor) * 1000, "ms");
    if (!series.peer.empty()) {
        velmox::bench::report(name + " vs ksnip", median(series.ours) * 1000, median(series.peer) * 1000, "ms");
        velmox::bench::report("  floor vs ksnip", median(series.floor) * 1000, median(series.peer) * 1000, "ms");
    }
    print_steps(series.ours_openings);
    if (series.before && !series.before->ours_openings.empty()) {
        velmox::bench::report("  before vs floor", median(series.before->ours) * 1000, median(series.floor) * 1000, "ms");
        velmox::bench::report("  after vs before", median(series.ours) * 1000, median(series.before->ours) * 1000, "ms");
        print_steps(series.before->ours_openings);
    }
    if (!series.floor_openings.empty()) {
        fmt::print("  the floor:\n");
        print_steps(series.floor_openings);
    }
}

// Opens ours, and the build before a change when one is named, in turns that alternate which
// goes first, so that a change is judged against the same machine's moods.
Opening open_ours(Display* display, std::vector<std::string> const& argv, Series& series, int run, bool measure_memory = false)
{
    char const* before = std::getenv("VELMOX_BENCH_BEFORE");
    auto const open_before = [&] {
        if (!before || !series.before)
            return;
        auto argv_before = argv;
        argv_before[0] = before;
        auto const opening = open_and_watch(display, argv_before, true, measure_memory);
        series.before->ours.push_back(opening.picture);
        series.before->ours_openings.push_back(opening);
    };
    if (run % 2 == 1)
        open_before();
    auto const opening = open_and_watch(display, argv, true, measure_memory);
    series.ours.push_back(opening.picture);
    series.ours_openings.push_back(opening);
    if (run % 2 == 0)
        open_before();
    return opening;
}

}

// With an argument, only that part: "annotate", "first-run", "edit", "edit-1000" or "edit-100000".
// VELMOX_BENCH_BEFORE may name another build's executable (the one before a change), which is
// then opened in the same turns and printed beside ours.
int main(int argc, char** argv)
{
    std::string_view const only = argc > 1 ? argv[1] : "";
    auto const wanted = [&](std::string_view part) { return only.empty() || only == part; };
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // The editor paints with the processor (WebKit's GPU painter compiles its shaders on a
    // software renderer first); the floor is started the same way, so that it is a floor.
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
    // HOME alone decides where caches and settings go, so that a fresh HOME is a first run.
    for (char const* variable : { "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME" })
        ::unsetenv(variable);
    velmox::test::TempHome home;
    ::setenv("VELMOX_FLOOR_TRACE", floor_trace_file().c_str(), 1);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_editor_picture needs an X display\n");
        return 1;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // A user opens the editor warm after the first-run checklist is done.
    auto preferences = checked(velmox_core::config::Preferences::load());
    preferences.onboarding.completed = true;
    checked(preferences.save());
    auto const png = marked_picture(1920, 1080);
    auto const thumbnail_png = marked_picture(320, 180);
    auto const picture = home.path() / "desktop.png";
    velmox::bench::write_bytes(picture, png);
    auto const floor_page = home.path() / "floor.html";
    velmox::test::write_file(floor_page,
        "<!doctype html><html><body style=\"margin:0;background:#181818\">"
        "<img src=\"desktop.png\" style=\"width:100vw;height:100vh;object-fit:contain\"></body></html>");
    auto const velmox = velmox::test::velmox_executable().string();
    std::vector<std::string> const floor { VELMOX_EDITOR_FLOOR, floor_page.string() };
    bool const have_ksnip = velmox::bench::have_program("ksnip");
    if (!have_ksnip)
        std::fprintf(stderr, "bench_editor_picture: ksnip is not installed (scripts/setup --bench); no peer figures\n");
    std::vector<std::string> const ksnip { "/usr/bin/ksnip", "-e", picture.string() };

    // `annotate` files a copy of the picture each time; the first run warms every cache.
    std::vector<std::string> const annotate { velmox, "annotate", picture.string() };
    open_and_watch(display, annotate, true);
    if (wanted("annotate")) {
    open_and_watch(display, floor, false);
    if (have_ksnip)
        open_and_watch(display, ksnip, false);
    Series annotating, annotating_before;
    annotating.before = &annotating_before;
    std::vector<double> ours_pss, floor_pss;
    for (int run = 0; run < runs; ++run) {
        auto const ours = open_ours(display, annotate, annotating, run, true);
        ours_pss.push_back(ours.pss_mib);
        auto const bare = open_and_watch(display, floor, false, true);
        annotating.floor.push_back(bare.picture);
        annotating.floor_openings.push_back(bare);
        floor_pss.push_back(bare.pss_mib);
        if (have_ksnip)
            annotating.peer.push_back(open_and_watch(display, ksnip, false).picture);
    }
    report_series("annotate 1920x1080: picture shown", annotating);
    velmox::bench::report("open editor PSS vs floor", median(ours_pss), median(floor_pss), "MiB");
    }

    // A first run: a HOME of its own each time, against the warm one, in turns.
    if (wanted("first-run")) {
    Series first, warm;
    for (int run = 0; run < runs; ++run) {
        {
            velmox::test::TempHome fresh;
            velmox::bench::write_bytes(fresh.path() / "desktop.png", png);
            auto const opening = open_and_watch(display, { velmox, "annotate", (fresh.path() / "desktop.png").string() }, true);
            first.ours.push_back(opening.picture);
            first.ours_openings.push_back(opening);
        }
        auto const opening = open_and_watch(display, annotate, true);
        warm.ours.push_back(opening.picture);
        warm.ours_openings.push_back(opening);
    }
    velmox::bench::report("first run (fresh HOME) vs warm annotate", median(first.ours) * 1000, median(warm.ours) * 1000, "ms");
    fmt::print("  first run:\n");
    print_steps(first.ours_openings);
    fmt::print("  warm:\n");
    print_steps(warm.ours_openings);
    }

    for (std::size_t const count : { std::size_t(1000), std::size_t(100000) }) {
        if (!wanted("edit") && !wanted(fmt::format("edit-{}", count)))
            continue;
        fill_library(count, png, thumbnail_png);
        std::vector<std::string> const edit { velmox, "edit" };
        open_and_watch(display, edit, true);
        Series editing, editing_before;
        editing.before = &editing_before;
        for (int run = 0; run < runs; ++run) {
            open_ours(display, edit, editing, run);
            auto const bare = open_and_watch(display, floor, false);
            editing.floor.push_back(bare.picture);
            editing.floor_openings.push_back(bare);
            if (have_ksnip)
                editing.peer.push_back(open_and_watch(display, ksnip, false).picture);
        }
        report_series(fmt::format("edit, {} captures: picture shown", count), editing);
    }
    XCloseDisplay(display);
}
