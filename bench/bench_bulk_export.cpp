// The gallery's bulk export of 1,000 originals (stills and short movies) through the
// worker, in two exports of 500, against `cp` of the same files into a fresh folder followed by one `sync`: both
// leave every copy on disk.
#include "support.hpp"

#include "support/support.hpp"

#include "core/config/directories.hpp"
#include "core/encode/still.hpp"
#include "core/library/library.hpp"
#include "editor/session/workers/bulk_export_worker.hpp"

#include <fmt/format.h>
#include <thread>

using namespace velmox;
namespace fs = std::filesystem;

namespace {

constexpr int captures = 1000;
// Every tenth capture is a recording.
constexpr int movie_every = 10;

// Unwraps a result or ends the benchmark with its error, so no timing is reported from a
// half-built library or a failed export.
template<typename T>
T checked(velmox::Result<T>&& result)
{
    if (!result) {
        fmt::print(stderr, "bench_bulk_export: {}\n", result.error().full());
        std::exit(1);
    }
    // A void result has no value to return, so this branch is dropped at compile time for it.
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

}

int main()
{
    if (!bench::have_program("cp") || !bench::have_program("sync") || !bench::have_program("ffmpeg")) {
        fmt::print(stderr, "bench_bulk_export: cp, sync or ffmpeg is missing\n");
        return 1;
    }
    test::TempHome const home;
    test::TempDir const scratch;
    auto const& dir = scratch.path();

    // Four different drawings are encoded once and used in rotation for the 900 stills. The one
    // movie below is likewise copied for all 100 recordings.
    std::vector<std::vector<std::uint8_t>> stills;
    for (unsigned seed = 0; seed < 4; ++seed)
        stills.push_back(checked(velmox_core::encode::encode_still(bench::draw_ui(1440, 900, 31 + seed), velmox_core::encode::StillFormat::Png)));
    auto const movie = dir / "movie.mp4";
    bench::run_peer({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=1280x720:rate=30", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", movie.string() });

    auto library = checked(velmox_core::library::Library::open());
    std::vector<std::string> ids;
    std::vector<std::string> sources;
    for (int i = 0; i < captures; ++i) {
        bool const recording = i % movie_every == 0;
        // One name per kind is reused for every capture, so the copy must be allowed to replace
        // whatever the previous round left there.
        auto const incoming = dir / fmt::format("incoming.{}", recording ? "mp4" : "png");
        if (recording)
            fs::copy_file(movie, incoming, fs::copy_options::overwrite_existing);
        else
            bench::write_bytes(incoming, stills[std::size_t(i) % stills.size()]);
        auto const entry = checked(library.add_file_with_metadata(incoming, recording, 1440, 900, { .source_app = "Terminal" }));
        ids.push_back(entry.id);
        // The peer copies the library's own files, not the incoming ones, so both sides read the
        // same originals.
        sources.push_back((library.dir / entry.file).string());
    }
    auto const save_folder = checked(velmox_core::config::default_screenshot_directory());

    // Numbers the target folders so that each peer run creates new files instead of overwriting
    // the last run's.
    int peer_run = 0;
    auto const [ours, peer] = bench::median_seconds(
        5,
        [&] {
            // One export takes at most 500, so the user exports the selection in two.
            velmox_editor::gallery::BulkExportWorker worker;
            // With 1,000 ids and a limit of 500, start takes the values 0 and 500. The minimum
            // would shorten a last batch that is not full.
            for (std::size_t start = 0; start < ids.size(); start += velmox_editor::gallery::bulk_export_limit) {
                auto const end = std::min(ids.size(), start + velmox_editor::gallery::bulk_export_limit);
                checked(worker.start(library, std::vector(ids.begin() + long(start), ids.begin() + long(end))));
                while (true) {
                    // An empty poll means the export is still running. The next batch starts only
                    // after this one's outcome has been taken, and the short sleep keeps the wait
                    // from occupying a core.
                    if (auto outcome = worker.poll()) {
                        // An export that copied fewer files than asked ends the benchmark, as its
                        // time would stand for less work.
                        if (checked(std::move(*outcome)).copied != end - start)
                            std::exit(1);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        },
        [&] {
            auto const target = dir / fmt::format("peer-{}", ++peer_run);
            fs::create_directory(target);
            // All sources go to a single cp, with the folder as its last argument, so the cost of
            // starting the process is paid once and not per file.
            std::vector<std::string> argv { "cp" };
            argv.insert(argv.end(), sources.begin(), sources.end());
            argv.push_back(target.string());
            bench::run_peer(argv);
            bench::run_peer({ "sync" });
        });
    // Sizes are added up after the timed runs, so these lookups stay out of both results.
    std::uintmax_t bytes = 0;
    for (auto const& source : sources)
        bytes += fs::file_size(source);
    fmt::print(stderr, "bench_bulk_export: {} files, {:.1f} MiB per export\n", captures, double(bytes) / (1024.0 * 1024.0));
    bench::report("bulk export 1000 originals (s)", ours, peer, "s");
    // The folder was looked up before the runs and is removed only here, so the exports of all
    // runs pile up in it until then.
    fs::remove_all(save_folder);
    return 0;
}
