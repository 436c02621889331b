// A full-screen still taken the way `velmox shot --out` takes it (display list, capture,
// PNG encode, written and synced to a new file), against `maim` and `scrot` writing a PNG
// of the same 1920×1080 desktop, in turns on the same private X server.
#include "support.hpp"

#include "support/support.hpp"

#include "core/capture/still.hpp"
#include "core/encode/compress_png.hpp"
#include "core/encode/still.hpp"
#include "core/output/unique.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <functional>

using namespace velmox;

namespace {

[[noreturn]] void die(std::string const& message)
{
    fmt::print(stderr, "bench_capture: {}\n", message);
    std::exit(1);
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

// A calm two-tone wallpaper with a menu bar along the top, like a desktop's background.
velmox_core::Image wallpaper(std::uint32_t width, std::uint32_t height)
{
    auto image = velmox_core::Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            if (y < 28) {
                p[0] = p[1] = p[2] = 236;
            } else {
                double const t = double(x + y) / double(width + height);
                p[0] = std::uint8_t(40 + 60 * t);
                p[1] = std::uint8_t(70 + 50 * t);
                p[2] = std::uint8_t(120 + 80 * (1 - t));
            }
            p[3] = 255;
        }
    }
    // A few menu-bar items as dark blocks of text-like marks.
    for (std::uint32_t item = 0; item < 8; ++item) {
        for (std::uint32_t x = 20 + item * 90; x < 20 + item * 90 + 60; ++x) {
            for (std::uint32_t y = 10; y < 19; ++y) {
                if ((x / 3 + y) % 4 != 0) {
                    auto* p = image.pixel(x, y);
                    p[0] = p[1] = p[2] = 40;
                }
            }
        }
    }
    return image;
}

struct WindowSpec {
    int x, y;
    std::uint32_t width, height;
    unsigned seed;
};

// Holds the desktop on the screen: the wallpaper as the root's background and a few
// application windows painted from their own pixmaps, bottom to top.
class Desktop {
public:
    Desktop()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            die("cannot open $DISPLAY (run under scripts/with-display)");
        auto const screen = DefaultScreen(m_display);
        auto const root = RootWindow(m_display, screen);
        m_width = std::uint32_t(DisplayWidth(m_display, screen));
        m_height = std::uint32_t(DisplayHeight(m_display, screen));
        if (m_width != 1920 || m_height != 1080)
            die(fmt::format("the screen is {}x{}, not 1920x1080", m_width, m_height));

        m_pixmaps.push_back(upload(m_display, wallpaper(m_width, m_height)));
        XSetWindowBackgroundPixmap(m_display, root, m_pixmaps.back());
        XClearWindow(m_display, root);

        WindowSpec const windows[] = {
            { 60, 60, 1180, 760, 11 },   // a browser-sized window
            { 820, 240, 1040, 700, 12 }, // an editor over its right half
            { 300, 560, 760, 480, 13 },  // a small utility window in front
        };
        for (auto const& spec : windows) {
            m_pixmaps.push_back(upload(m_display, bench::draw_ui(spec.width, spec.height, spec.seed)));
            XSetWindowAttributes attributes {};
            attributes.override_redirect = True;
            attributes.background_pixmap = m_pixmaps.back();
            Window window = XCreateWindow(m_display, root, spec.x, spec.y, spec.width, spec.height, 0, CopyFromParent,
                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
            XStoreName(m_display, window, fmt::format("Window {}", spec.seed).c_str());
            XMapRaised(m_display, window);
        }
        XSync(m_display, False);
    }
    ~Desktop()
    {
        XCloseDisplay(m_display);
    }
    Desktop(Desktop const&) = delete;
    Desktop& operator=(Desktop const&) = delete;

private:
    ::Display* m_display = nullptr;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::vector<Pixmap> m_pixmaps;
};

template<typename T>
T checked(Result<T> result)
{
    if (!result)
        die(result.error().full());
    return std::move(*result);
}

// What the shot command does before delivery, then the encode and the save of --out.
// `compress` adds the lossless recompression at its default level on top.
std::filesystem::path ours(std::filesystem::path const& folder, std::string const& name, bool compress)
{
    auto const displays = velmox_core::display::active_displays();
    if (displays.empty())
        die("no active displays");
    auto const& first = displays.front();
    velmox_core::capture::StillRequest const request { .excluded_window_ids = {},
        .rect = { first.x, first.y, first.width, first.height }, .shows_cursor = false };
    auto const capture = checked(velmox_core::capture::capture_still(request, displays));
    auto png = checked(velmox_core::encode::encode_still(capture.image, velmox_core::encode::StillFormat::Png));
    if (compress)
        png = checked(velmox_core::encode::compress_png(png, velmox_core::encode::default_png_compression_level()));
    return checked(velmox_core::output::save_unique(folder, name, png));
}

}

int main()
{
    for (auto const* program : { "maim", "scrot" }) {
        if (!bench::have_program(program))
            die(fmt::format("{} is missing (scripts/setup --bench)", program));
    }
    Desktop const desktop;
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    int const repetitions = 7;

    struct Peer {
        std::string name;
        std::function<std::vector<std::string>(std::string const&)> argv;
    };
    // Both peers at their default PNG settings, without the pointer, like ours.
    std::vector<Peer> const peers = {
        { "maim", [](std::string const& out) { return std::vector<std::string> { "maim", "--hidecursor", out }; } },
        { "scrot", [](std::string const& out) { return std::vector<std::string> { "scrot", "--overwrite", out }; } },
    };
    // The command files every shot into the library of a scratch home, not the user's.
    test::TempHome const home;
    struct Variant {
        std::string name;
        std::function<std::filesystem::path(std::string const&)> take;
    };
    std::vector<Variant> const variants = {
        // The capture path as the agent's capture child runs it once started.
        { "shot", [&](std::string const& name) { return ours(dir, name, false); } },
        { "shot+compress_png", [&](std::string const& name) { return ours(dir, name, true); } },
        // The whole `velmox shot --out` process: start-up, which links FFmpeg, GTK and
        // libvips, and the filing of the capture into the library with its thumbnail.
        { "velmox shot process",
            [&](std::string const& name) {
                auto const out = dir / name;
                bench::run_peer({ test::velmox_executable().string(), "shot", "--out", out.string() });
                return out;
            } },
    };

    for (auto const& variant : variants) {
        for (auto const& peer : peers) {
            int run = 0;
            std::filesystem::path ours_file;
            auto const peer_file = dir / fmt::format("{}.png", peer.name);
            auto const [ours_time, peer_time] = bench::median_seconds(
                repetitions,
                [&] {
                    // A new name each time, as save_unique never replaces a file.
                    ours_file = variant.take(fmt::format("ours-{}-{}-{}.png", variant.name, peer.name, run++));
                },
                [&] { bench::run_peer(peer.argv(peer_file.string())); });
            auto const ours_size = std::filesystem::file_size(ours_file);
            auto const peer_size = std::filesystem::file_size(peer_file);
            bench::report(fmt::format("capture {} vs {} time", variant.name, peer.name), ours_time, peer_time, "s");
            bench::report(fmt::format("capture {} vs {} size", variant.name, peer.name), double(ours_size) / 1024,
                double(peer_size) / 1024, "KB");
        }
    }
    return 0;
}
