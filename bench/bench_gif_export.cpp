// A 10 s 1280x720 screen recording exported as an 800-px 15 fps GIF, against `ffmpeg`
// with palettegen and paletteuse at the same size and rate: wall and processor time, file size.
#include "support.hpp"

#include "support/support.hpp"

#include "media/entry.hpp"
#include "media/image_file.hpp"
#include "media/movie_writer.hpp"
#include "platform/openmp.hpp"

#include <cairo.h>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/resource.h>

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

// Processor seconds of the children that ended during `work`.
template<typename Work>
double children_cpu_seconds(Work&& work)
{
    auto const total = [] {
        rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    auto const before = total();
    work();
    return total() - before;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}

// With "--convert REQUEST" the benchmark is its own child: it runs one media request and ends,
// so that each conversion is a process of its own, with libgomp set up as the environment says.
int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--convert") {
        std::string response(4096, '\0');
        if (auto status = velmox_media_execute(argv[2], nullptr, nullptr, response.data(), std::intptr_t(response.size())); status != 0) {
            fmt::print(stderr, "bench_gif_export: {} {}\n", status, response.c_str());
            return 1;
        }
        return 0;
    }
    // The children inherit the environment the executable gives itself before its modules load.
    velmox::platform::wait_passively_in_openmp();
    if (!bench::have_program("ffmpeg")) {
        fmt::print(stderr, "bench_gif_export: ffmpeg is missing (scripts/setup --bench)\n");
        return 1;
    }
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    auto const source = dir / "recording.mp4";
    write_recording(source);
    auto const ours_path = dir / "ours.gif";
    auto const spinning_path = dir / "spinning.gif";
    auto const peer_path = dir / "peer.gif";

    auto const request = [&](std::filesystem::path const& destination) {
        return fmt::format(R"({{"operation":"export","source":"{}","destination":"{}","spec":{{"format":"gif","trim":null,"cuts":[],"overlays":[],"motion":[],"effects":[],)"
                           R"("camera_motion":null,"filters":{{"speed":1.0,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0}},"looping":{{"mode":"forever"}},"gif":{{"fps":15,"width":800}}}}}})",
            source.string(), destination.string());
    };
    auto const self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> const ours_argv { self, "--convert", request(ours_path) };
    std::vector<std::string> const spinning_argv { self, "--convert", request(spinning_path) };
    std::vector<std::string> const peer_argv { "ffmpeg", "-loglevel", "error", "-y", "-i", source.string(), "-filter_complex",
        "fps=15,scale=800:-1,split[a][b];[a]palettegen[p];[b][p]paletteuse", peer_path.string() };
    // libgomp's own default, for the record: its workers spin for a while whenever they wait.
    std::map<std::string, std::optional<std::string>> const default_wait { { "OMP_WAIT_POLICY", std::nullopt }, { "GOMP_SPINCOUNT", std::nullopt } };
    auto const run = [](std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& environment = {}) {
        auto const result = test::run_process(argv, { .environment = environment, .timeout_seconds = 600 });
        if (result.status != 0) {
            fmt::print(stderr, "bench_gif_export: {} failed: {}\n", argv[0], result.err);
            std::exit(1);
        }
    };

    std::vector<double> ours_wall, ours_cpu, spinning_cpu, peer_wall, peer_cpu;
    for (int i = 0; i < 5; ++i) {
        auto const timed = [](std::vector<double>& wall, std::vector<double>& cpu, auto&& work) {
            auto const start = std::chrono::steady_clock::now();
            cpu.push_back(children_cpu_seconds(work));
            wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        };
        std::vector<double> unused;
        timed(ours_wall, ours_cpu, [&] { run(ours_argv); });
        timed(peer_wall, peer_cpu, [&] { run(peer_argv); });
        timed(unused, spinning_cpu, [&] { run(spinning_argv, default_wait); });
    }
    std::string const name = "gif export 1280x720 10 s to 800 px 15 fps";
    bench::report(name + " (s)", median(ours_wall), median(peer_wall), "s");
    bench::report(name + " (CPU s)", median(ours_cpu), median(peer_cpu), "s");
    bench::report(name + " (KiB)", double(std::filesystem::file_size(ours_path)) / 1024, double(std::filesystem::file_size(peer_path)) / 1024, "KiB");
    // Against the same conversion with libgomp's default wait: the processor time it saves,
    // and the file, which must come out the same byte for byte.
    bench::report("gif export CPU vs spinning workers (s)", median(ours_cpu), median(spinning_cpu), "s");
    if (test::read_file(ours_path) != test::read_file(spinning_path))
        fmt::print(stderr, "bench_gif_export: the GIF differs from the one made with spinning workers\n");
    return 0;
}
