// `velmox shot --no-annotate --out` of the full 1920×1080 screen as a whole process (start-up,
// grab, PNG, filing in the library with its thumbnail, the copy to --out), against `maim` and
// `scrot` writing the same screen, in turns on the same private X server: wall time, processor
// time, file size and peak memory. Two screens: a documentation page rendered by Chromium (text, a
// photo, gradients) and large single-colour blocks; and two libraries: empty, and holding
// 200,000 captures, which must cost the shot nothing.
#include "support.hpp"

#include "support/support.hpp"

#include "core/encode/png.hpp"
#include "core/encode/vips.hpp"
#include "core/filename/date_format.hpp"
#include "core/library/library.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vips/vips.h>

extern char** environ;

using namespace velmox;

namespace {

[[noreturn]] void die(std::string const& message)
{
    fmt::print(stderr, "bench_capture: {}\n", message);
    std::exit(1);
}

template<typename T>
T checked(Result<T> result)
{
    if (!result)
        die(result.error().full());
    return std::move(*result);
}

void check(Result<void> result)
{
    if (!result)
        die(result.error().full());
}

// A server-side copy of an image, which the server repaints windows from without our help.
Pixmap upload(::Display* display, velmox_core::Image const& image)
{
    auto const screen = DefaultScreen(display);
    auto* pixels = static_cast<char*>(std::malloc(image.pixels.size()));
    if (!pixels)
        die("out of memory");
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        // 24-bit TrueColor in little-endian order: blue, green, red, unused.
        pixels[i] = char(image.pixels[i + 2]);
        pixels[i + 1] = char(image.pixels[i + 1]);
        pixels[i + 2] = char(image.pixels[i]);
        pixels[i + 3] = 0;
    }
    XImage* ximage = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, pixels, image.width,
        image.height, 32, 0);
    if (!ximage)
        die("could not make an XImage");
    Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), image.width, image.height, 24);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, image.width, image.height);
    XFreeGC(display, gc);
    XDestroyImage(ximage);
    return pixmap;
}

// Holds a picture on the screen as the root window's background.
class Backdrop {
public:
    Backdrop()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            die("cannot open $DISPLAY (run under scripts/with-display)");
        auto const screen = DefaultScreen(m_display);
        if (DisplayWidth(m_display, screen) != 1920 || DisplayHeight(m_display, screen) != 1080)
            die("the screen is not 1920x1080");
    }
    ~Backdrop()
    {
        XCloseDisplay(m_display);
    }
    Backdrop(Backdrop const&) = delete;
    Backdrop& operator=(Backdrop const&) = delete;

    void show(velmox_core::Image const& image)
    {
        auto const root = DefaultRootWindow(m_display);
        auto const pixmap = upload(m_display, image);
        XSetWindowBackgroundPixmap(m_display, root, pixmap);
        XClearWindow(m_display, root);
        XFreePixmap(m_display, pixmap);
        XSync(m_display, False);
    }

private:
    ::Display* m_display = nullptr;
};

// A documentation page as a new user would capture one: headings, paragraphs, a code block,
// a table, a photo and gradients, rendered by Debian's Chromium.
velmox_core::Image rendered_page(std::filesystem::path const& dir)
{
    auto const photo = dir / "photo.png";
    bench::write_bytes(photo, checked(velmox_core::encode::encode_png(bench::draw_photo(560, 380, 5))));
    std::string paragraphs;
    for (int i = 0; i < 6; ++i) {
        paragraphs += "<p>The capture library keeps every screenshot and recording with its thumbnail, its recognised "
                      "text and its tags. Open it from the menu bar, search by the words on screen, and drag a capture "
                      "into any application. Retention limits remove the oldest captures first, never the protected "
                      "ones, and each removal takes the capture's files with it.</p>";
    }
    auto const page = fmt::format(R"(<!doctype html><html><head><style>
body {{ margin: 0; font: 16px/1.55 "DejaVu Sans", sans-serif; color: #1d1d1f; display: flex; }}
nav {{ width: 280px; min-height: 1080px; background: linear-gradient(180deg, #f5f7fb, #dfe6f3); padding: 24px; box-sizing: border-box; }}
nav a {{ display: block; color: #2257c4; margin: 6px 0; text-decoration: none; }}
main {{ flex: 1; padding: 32px 56px; }}
header {{ height: 120px; border-radius: 12px; background: linear-gradient(90deg, #3a1c71, #d76d77, #ffaf7b); color: white; padding: 28px; box-sizing: border-box; }}
pre {{ background: #272822; color: #f8f8f2; padding: 16px; border-radius: 8px; font: 14px "DejaVu Sans Mono", monospace; }}
table {{ border-collapse: collapse; }} td, th {{ border: 1px solid #ccd; padding: 6px 12px; }}
img {{ float: right; margin: 0 0 16px 24px; border-radius: 8px; }}
</style></head><body><nav>{}</nav><main><header><h1>Capturing the screen</h1></header>
<img src="photo.png" width="560" height="380"><h2>Library</h2>{}
<pre>velmox shot --rect 0,0,800,600 --out ~/Desktop/window.png
velmox record --duration 10 --gif</pre>
<table><tr><th>Command</th><th>What it does</th></tr><tr><td>shot</td><td>Takes a still</td></tr>
<tr><td>record</td><td>Records the screen</td></tr><tr><td>displays</td><td>Lists the displays</td></tr></table>
</main></body></html>)",
        [] {
            std::string links;
            for (auto const* name : { "Getting started", "Shortcuts", "Library", "Search", "Recording", "Presenter mode",
                     "Cloud sharing", "Retention", "Command line", "Troubleshooting" })
                links += fmt::format("<a href=\"#\">{}</a>", name);
            return links;
        }(),
        paragraphs);
    test::write_file(dir / "page.html", page);
    auto const shot = dir / "page.png";
    bench::run_peer({ "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--window-size=1920,1080",
        "--screenshot=" + shot.string(), "file://" + (dir / "page.html").string() });
    if (!velmox_core::vips::ensure_started())
        die("libvips did not start");
    velmox_core::vips::ImagePtr image(vips_image_new_from_file(shot.c_str(), nullptr));
    if (!image)
        die("chromium wrote no screenshot");
    return checked(velmox_core::vips::to_rgba(image.get()));
}

// Large single-colour blocks, as a desktop of flat application windows has.
velmox_core::Image flat_blocks()
{
    auto image = velmox_core::Image::blank(1920, 1080);
    std::uint8_t const colours[][3] = { { 250, 250, 250 }, { 32, 33, 36 }, { 66, 133, 244 }, { 234, 67, 53 }, { 251, 188, 5 } };
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            auto const& colour = colours[(x / 480 + y / 270 * 3) % std::size(colours)];
            std::memcpy(image.pixel(x, y), colour, 3);
            image.pixel(x, y)[3] = 255;
        }
    }
    return image;
}

// Years of use: 200,000 capture rows in one transaction of plain inserts (adding through the
// library would flush every file to disk and take far longer).
void populate(std::filesystem::path const& dir, std::size_t captures)
{
    auto library = checked(velmox_core::library::Library::open(dir));
    auto& db = library.connection;
    auto format = *velmox_core::filename::DateFormat::parse("%Y%m%d-%H%M%S%3f");
    auto start = velmox_core::filename::Instant(std::chrono::sys_days(std::chrono::year(2022) / 1 / 1).time_since_epoch());
    check(db.execute("BEGIN IMMEDIATE"));
    for (std::size_t i = 0; i < captures; ++i) {
        auto created = velmox_core::filename::OffsetDateTime::in_local_zone(start + std::chrono::minutes(3 * i));
        auto id = fmt::format("{}-{:032x}", format.format(created), i);
        check(db.execute("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title) "
                           "VALUES (?1, ?2, ?3, 1920, 1080, 250000, 'still', ?4, 'Chromium', 'Documentation — Chromium')",
            { id, velmox_core::library::domain::rfc3339(created), id + ".png", std::int64_t(i + 1) }));
    }
    check(db.execute("COMMIT"));
}

struct Run {
    double seconds = 0;
    double cpu_seconds = 0; // user and system, of the process and its children
    double peak_mib = 0;
};

// User and system seconds of every child that ended and was waited for: a child's count takes
// in its own children, so GNU time's program is counted (with GNU time's own small share).
double children_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end with its output discarded: its wall time, processor time and
// peak resident memory.
// GNU time reports the peak: a process started straight from this one would count this
// process's own memory, which it shares until it executes the program.
Run run(std::vector<std::string> argv, std::filesystem::path const& dir)
{
    auto const report = dir / "peak";
    argv.insert(argv.begin(), { "/usr/bin/time", "--format=%M", "--output=" + report.string() });
    std::vector<char*> arguments;
    for (auto const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto const cpu_before = children_cpu_seconds();
    auto const start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) != 0)
        die(fmt::format("could not start {}", argv[3]));
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(fmt::format("{} failed", argv[3]));
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return { seconds, children_cpu_seconds() - cpu_before, std::stod(test::read_file(report)) / 1024 };
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}

int main()
{
    for (auto const* program : { "maim", "scrot", "chromium", "time" }) {
        if (!bench::have_program(program))
            die(fmt::format("{} is missing (scripts/setup --bench)", program));
    }
    Backdrop screen;
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    // The command files every shot into the library of a scratch home, not the user's.
    test::TempHome const home;
    int const repetitions = 9;

    struct Peer {
        std::string name;
        std::function<std::vector<std::string>(std::string const&)> argv;
    };
    // Both peers at their default PNG settings, without the pointer, like ours.
    std::vector<Peer> const peers = {
        { "maim", [](std::string const& out) { return std::vector<std::string> { "maim", "--hidecursor", out }; } },
        { "scrot", [](std::string const& out) { return std::vector<std::string> { "scrot", "--overwrite", out }; } },
    };
    struct Scene {
        std::string name;
        velmox_core::Image image;
    };
    std::vector<Scene> const scenes = { { "page", rendered_page(dir) }, { "flat", flat_blocks() } };
    auto const velmox = test::velmox_executable().string();
    auto const library_dir = checked(velmox_core::library::Library::dir_path());

    int shot = 0;
    for (auto const& scene : scenes) {
        screen.show(scene.image);
        for (std::size_t captures : { std::size_t(0), std::size_t(200'000) }) {
            std::filesystem::remove_all(library_dir);
            if (captures)
                populate(library_dir, captures);
            for (auto const& peer : peers) {
                std::vector<double> ours_seconds, peer_seconds, ours_cpu, peer_cpu, ours_peak, peer_peak;
                std::filesystem::path ours_file;
                auto const peer_file = dir / fmt::format("{}.png", peer.name);
                for (int i = 0; i < repetitions; ++i) {
                    // A new name each time, as --out never replaces a file.
                    ours_file = dir / fmt::format("ours-{}.png", shot++);
                    auto const ours = run({ velmox, "shot", "--no-annotate", "--out", ours_file.string() }, dir);
                    auto const theirs = run(peer.argv(peer_file.string()), dir);
                    ours_seconds.push_back(ours.seconds);
                    peer_seconds.push_back(theirs.seconds);
                    ours_cpu.push_back(ours.cpu_seconds);
                    peer_cpu.push_back(theirs.cpu_seconds);
                    ours_peak.push_back(ours.peak_mib);
                    peer_peak.push_back(theirs.peak_mib);
                }
                auto const name = fmt::format("shot {} {}k vs {}", scene.name, captures / 1000, peer.name);
                bench::report(name + " time", median(ours_seconds) * 1000, median(peer_seconds) * 1000, "ms");
                bench::report(name + " CPU", median(ours_cpu) * 1000, median(peer_cpu) * 1000, "ms");
                bench::report(name + " size", double(std::filesystem::file_size(ours_file)) / 1024,
                    double(std::filesystem::file_size(peer_file)) / 1024, "KB");
                bench::report(name + " peak", median(ours_peak), median(peer_peak), "MiB");
            }
        }
    }
    return 0;
}
