// compress_png at its default level against `optipng -o2` on the same generated
// screenshots, encoded first as the capture path encodes them.
#include "support.hpp"

#include "support/support.hpp"

#include "core/encode/compress_png.hpp"
#include "core/encode/still.hpp"

#include <fmt/format.h>

using namespace velmox;

int main()
{
    if (!bench::have_program("optipng")) {
        fmt::print(stderr, "bench_png: optipng is missing (scripts/setup --bench)\n");
        return 1;
    }
    struct Input {
        std::string name;
        velmox_core::Image image;
        int repetitions;
    };
    std::vector<Input> const inputs = {
        { "ui 1920x1080", bench::draw_ui(1920, 1080, 1), 5 },
        { "ui 1920x1080 (second window)", bench::draw_ui(1920, 1080, 7), 5 },
        { "ui 3840x2160", bench::draw_ui(3840, 2160, 3), 3 },
        { "photo 1920x1080", bench::draw_photo(1920, 1080, 5), 3 },
    };
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    auto const level = velmox_core::encode::default_png_compression_level();
    for (auto const& input : inputs) {
        auto const png = velmox_core::encode::encode_still(input.image, velmox_core::encode::StillFormat::Png);
        if (!png) {
            fmt::print(stderr, "bench_png: {}\n", png.error().full());
            return 1;
        }
        auto const source = dir / "input.png";
        auto const peer_output = dir / "optipng.png";
        bench::write_bytes(source, *png);

        std::size_t ours_size = 0;
        auto const [ours_time, peer_time] = bench::median_seconds(
            input.repetitions,
            [&] {
                auto const result = velmox_core::encode::compress_png(*png, level);
                if (!result) {
                    fmt::print(stderr, "bench_png: {}\n", result.error().full());
                    std::exit(1);
                }
                ours_size = result->size();
            },
            [&] { bench::run_peer({ "optipng", "-o2", "-quiet", "-force", "-clobber", "-out", peer_output.string(), source.string() }); });
        auto const peer_size = test::read_file(peer_output).size();
        bench::report(fmt::format("png {} size (input {} KB)", input.name, png->size() / 1024), double(ours_size) / 1024, double(peer_size) / 1024, "KB");
        bench::report(fmt::format("png {} time", input.name), ours_time, peer_time, "s");
    }
    return 0;
}
