// compress_png at its default level against `zopflipng` and `optipng -o2` on the same
// generated screenshots, encoded first as the capture path encodes them; and the stronger
// levels 4 and 6 against zopflipng and against the default, which they must beat in size to
// be worth their time, or else match in time.
#include "support.hpp"

#include "support/support.hpp"

#include "core/encode/compress_png.hpp"
#include "core/encode/still.hpp"

#include <chrono>
#include <fmt/format.h>

using namespace velmox;

namespace {

// Encodes each generated image to PNG once, then recompresses those same bytes in memory at three
// levels and, from a file, with the two peer programs. The rounds collect times per contender, the
// medians and output sizes are then reported in pairs: the default level against both peers, then
// levels 4 and 6 against zopflipng and the default. A missing peer or a failed encode or
// compression ends the run with status 1.
struct Outcome {
    double seconds = 0;
    std::size_t size = 0;
};

// Only the compress_png call lies between the two clock readings. The peers' times also cover
// starting a process and reading and writing files.
Outcome compress(std::vector<std::uint8_t> const& png, std::uint8_t level)
{
    auto const start = std::chrono::steady_clock::now();
    auto const result = velmox_core::encode::compress_png(png, level);
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        fmt::print(stderr, "bench_png: {}\n", result.error().full());
        std::exit(1);
    }
    return { seconds, result->size() };
}

// Takes a copy, so sorting leaves the caller's list in its order. It needs at least one value;
// three values give index 1, the middle one, while an even count gives the upper of the two middle
// ones.
double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}

int main()
{
    for (auto const* program : { "optipng", "zopflipng" }) {
        if (!bench::have_program(program)) {
            fmt::print(stderr, "bench_png: {} is missing (scripts/setup --bench)\n", program);
            return 1;
        }
    }
    struct Input {
        std::string name;
        velmox_core::Image image;
        int repetitions;
    };
    // An odd repetition count gives median() a true middle value.
    std::vector<Input> const inputs = {
        { "ui 1920x1080", bench::draw_ui(1920, 1080, 1), 3 },
        { "ui 1920x1080 (second window)", bench::draw_ui(1920, 1080, 7), 3 },
        { "ui 3840x2160", bench::draw_ui(3840, 2160, 3), 3 },
        { "photo 1920x1080", bench::draw_photo(1920, 1080, 5), 3 },
    };
    test::TempDir const scratch;
    auto const& dir = scratch.path();
    auto const level = velmox_core::encode::default_png_compression_level();
    for (auto const& input : inputs) {
        // Encoded once outside the rounds, so every level and both peers start from identical
        // bytes.
        auto const png = velmox_core::encode::encode_still(input.image, velmox_core::encode::StillFormat::Png);
        if (!png) {
            fmt::print(stderr, "bench_png: {}\n", png.error().full());
            return 1;
        }
        auto const source = dir / "input.png";
        auto const optipng_output = dir / "optipng.png";
        auto const zopflipng_output = dir / "zopflipng.png";
        // The peers read their input from disk, while compress() takes the same bytes from memory.
        bench::write_bytes(source, *png);

        // zopflipng takes a hundred times as long, so it runs once; the rest in turns.
        std::vector<double> ours_times, optipng_times, level_4_times, level_6_times;
        // Each round overwrites these, so the sizes reported are those of the last round; only the
        // times are gathered for a median.
        std::size_t ours_size = 0, level_4_size = 0, level_6_size = 0;
        for (int i = 0; i < input.repetitions; ++i) {
            auto const ours = compress(*png, level);
            ours_times.push_back(ours.seconds);
            ours_size = ours.size;
            auto const optipng_start = std::chrono::steady_clock::now();
            // -force writes an output even when optipng finds nothing to gain, so there is a file
            // to measure afterwards. -clobber lets later rounds replace the output of the first,
            // and -out leaves the shared source untouched.
            bench::run_peer({ "optipng", "-o2", "-quiet", "-force", "-clobber", "-out", optipng_output.string(), source.string() });
            optipng_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - optipng_start).count());
            auto const level_4 = compress(*png, 4);
            level_4_times.push_back(level_4.seconds);
            level_4_size = level_4.size;
            auto const level_6 = compress(*png, 6);
            level_6_times.push_back(level_6.seconds);
            level_6_size = level_6.size;
        }
        auto const zopflipng_start = std::chrono::steady_clock::now();
        bench::run_peer({ "zopflipng", "-y", source.string(), zopflipng_output.string() });
        auto const zopflipng_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - zopflipng_start).count();
        // Read after the timed runs, so loading the results counts towards no one's time.
        auto const optipng_size = test::read_file(optipng_output).size();
        auto const zopflipng_size = test::read_file(zopflipng_output).size();
        auto const ours_time = median(ours_times);
        auto const name = fmt::format("png {}", input.name);
        auto const ours_label = fmt::format("{} level {}", name, level);
        // The input size is a whole-number division and drops the fraction, so 2047 bytes would
        // show as 1 KB. The compared sizes are converted to double first and keep theirs.
        bench::report(fmt::format("{} size vs zopflipng (input {} KB)", ours_label, png->size() / 1024), double(ours_size) / 1024, double(zopflipng_size) / 1024, "KB");
        bench::report(ours_label + " time vs zopflipng", ours_time, zopflipng_time, "s");
        bench::report(ours_label + " size vs optipng -o2", double(ours_size) / 1024, double(optipng_size) / 1024, "KB");
        bench::report(ours_label + " time vs optipng -o2", ours_time, median(optipng_times), "s");
        struct Stronger {
            int level;
            std::size_t size;
            double seconds;
        };
        // The levels here must match the ones passed to compress() in the rounds above, since they
        // only label the results.
        for (auto const& stronger : { Stronger { 4, level_4_size, median(level_4_times) }, Stronger { 6, level_6_size, median(level_6_times) } }) {
            auto const label = fmt::format("{} level {}", name, stronger.level);
            bench::report(label + " size vs zopflipng", double(stronger.size) / 1024, double(zopflipng_size) / 1024, "KB");
            bench::report(label + " time vs zopflipng", stronger.seconds, zopflipng_time, "s");
            // Here the default level's result takes the peer's place, which shows what the
            // stronger level gains in size and, in the next line, costs in time.
            bench::report(fmt::format("{} size vs {}", label, level), double(stronger.size) / 1024, double(ours_size) / 1024, "KB");
            bench::report(fmt::format("{} time vs {}", label, level), stronger.seconds, ours_time, "s");
        }
    }
    return 0;
}
