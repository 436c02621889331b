// A 10 s 1280x720 screen recording exported as an 800-px 15 fps GIF, against `ffmpeg`
// with palettegen and paletteuse at the same size and rate: time and file size.
#include "support.hpp"

#include "support/support.hpp"

#include "media/entry.hpp"
#include "media/image_file.hpp"
#include "media/movie_writer.hpp"

#include <cairo.h>
#include <cmath>
#include <fmt/format.h>
#include <memory>

using namespace velmox;

namespace {

constexpr int width = 1280;
constexpr int height = 720;
constexpr int seconds = 10;

// A desktop being used: a page scrolls in the main pane for a while, a dialog fades in,
// and the pointer moves all the time.
void write_recording(std::filesystem::path const& path)
{
    auto const desktop = bench::draw_ui(width, height, 7);
    auto const page = bench::draw_ui(width, height * 3, 8);
    auto writer = velmox_media::MovieWriter::open(path, width, height, std::nullopt);
    if (!writer) {
        fmt::print(stderr, "bench_gif_export: {}\n", writer.error().message);
        std::exit(1);
    }
    auto desktop_pixels = velmox_media::premultiplied_argb(desktop);
    auto page_pixels = velmox_media::premultiplied_argb(page);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> desktop_surface(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(desktop_pixels.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4), cairo_surface_destroy);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> page_surface(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(page_pixels.data()), CAIRO_FORMAT_ARGB32, width, height * 3, width * 4), cairo_surface_destroy);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> frame(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);

    for (int index = 0; index < seconds * 30; ++index) {
        double const t = index / 30.0;
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo(cairo_create(frame.get()), cairo_destroy);
        cairo_set_source_surface(cairo.get(), desktop_surface.get(), 0, 0);
        cairo_paint(cairo.get());
        // The main pane scrolls during the first four seconds, then stays.
        double const scroll = std::min(t, 4.0) * 200;
        cairo_save(cairo.get());
        cairo_rectangle(cairo.get(), 300, 120, 900, 560);
        cairo_clip(cairo.get());
        cairo_set_source_surface(cairo.get(), page_surface.get(), 0, -scroll);
        cairo_paint(cairo.get());
        cairo_restore(cairo.get());
        // A dialog fades in after six seconds.
        if (t > 6) {
            cairo_set_source_rgba(cairo.get(), 0.95, 0.95, 0.97, std::min((t - 6) * 2, 1.0));
            cairo_rectangle(cairo.get(), 440, 220, 400, 240);
            cairo_fill(cairo.get());
        }
        // The pointer.
        double const x = 640 + 400 * std::sin(t * 0.9);
        double const y = 360 + 250 * std::sin(t * 1.3);
        cairo_set_source_rgb(cairo.get(), 0, 0, 0);
        cairo_move_to(cairo.get(), x, y);
        cairo_line_to(cairo.get(), x, y + 18);
        cairo_line_to(cairo.get(), x + 12, y + 13);
        cairo_close_path(cairo.get());
        cairo_fill(cairo.get());
        cairo.reset();
        cairo_surface_flush(frame.get());
        if (auto written = writer->write_picture(frame.get()); !written) {
            fmt::print(stderr, "bench_gif_export: {}\n", written.error().message);
            std::exit(1);
        }
    }
    if (auto finished = writer->finish(); !finished) {
        fmt::print(stderr, "bench_gif_export: {}\n", finished.error().message);
        std::exit(1);
    }
}

}

int main()
{
    if (!bench::have_program("ffmpeg")) {
        fmt::print(stderr, "bench_gif_export: ffmpeg is missing (scripts/setup --bench)\n");
        return 1;
    }
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    auto const source = dir / "recording.mp4";
    write_recording(source);
    auto const ours_path = dir / "ours.gif";
    auto const peer_path = dir / "peer.gif";

    auto const request = fmt::format(R"({{"operation":"export","source":"{}","destination":"{}","spec":{{"format":"gif","trim":null,"cuts":[],"overlays":[],"motion":[],"effects":[],)"
                                     R"("camera_motion":null,"filters":{{"speed":1.0,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0}},"looping":{{"mode":"forever"}},"gif":{{"fps":15,"width":800}}}}}})",
        source.string(), ours_path.string());
    std::vector<std::string> const argv { "ffmpeg", "-loglevel", "error", "-y", "-i", source.string(), "-filter_complex",
        "fps=15,scale=800:-1,split[a][b];[a]palettegen[p];[b][p]paletteuse", peer_path.string() };

    auto const [ours, peer] = bench::median_seconds(
        3,
        [&] {
            std::string response(4096, '\0');
            if (auto status = velmox_media_execute(request.c_str(), nullptr, nullptr, response.data(), std::intptr_t(response.size())); status != 0) {
                fmt::print(stderr, "bench_gif_export: {} {}\n", status, response.c_str());
                std::exit(1);
            }
        },
        [&] { bench::run_peer(argv); });
    bench::report("gif export 1280x720 10 s to 800 px 15 fps (s)", ours, peer, "s");
    bench::report("gif export 1280x720 10 s to 800 px 15 fps (KiB)", double(std::filesystem::file_size(ours_path)) / 1024, double(std::filesystem::file_size(peer_path)) / 1024, "KiB");
    return 0;
}
