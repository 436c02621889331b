// The export runner over a real library in a temporary HOME and the real media engine.

#include "core/library/library.hpp"
#include "editor/export/runner.hpp"
#include "editor/export/scratch_dir.hpp"
#include "export_fixture.hpp"
#include "support/process_log.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace velmox_editor::export_;
using velmox_core::library::Library;
using velmox_core::library::domain::ExportJob;
using velmox_core::library::domain::ExportJobKind;
using velmox_editor::test::value_or_throw;

// Each test gets its own fixture object, so the temporary home, library and cancel flag are new
// every time. Tests build a request, pass it to queue() to get a job, hand both to run(), then
// look at the file that output() points to.
class ExportRunnerTest : public ::testing::Test {
protected:
    // The request is stored with the job as serialised text. The extension follows the payload:
    // "png" without media, "gif" for a gif format and "mp4" for every other media format. The job
    // kind is Still throughout, even when a test queues a recording.
    ExportJob queue(PersistedExportRequest const& request, std::optional<std::string> capture_id = std::nullopt)
    {
        std::string text;
        write_export_request(request, text);
        auto const* media = std::get_if<MediaPayload>(&request.payload.value);
        auto const extension = !media ? "png" : media->format == "gif" ? "gif" : "mp4";
        return value_or_throw(library.queue_export_job(capture_id, ExportJobKind::Still, extension,
            std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));
    }

    // The job and the request are passed separately, so a test can change either one after
    // queueing and run something other than what was stored.
    velmox::Result<> run(ExportJob const& job, PersistedExportRequest const& request, EngineSource engine = velmox_editor::test::real_engine())
    {
        return run_export_request(library, job, request, cancelled, engine);
    }

    fs::path output(ExportJob const& job) const { return library.dir / job.output_file; }

    // With an error code, is_empty returns false on failure. The added check of the error makes a
    // scratch folder that was never created count as empty too.
    bool scratch_is_empty() const
    {
        std::error_code error;
        return fs::is_empty(scratch_parent(library.dir), error) || error;
    }

    // "format_name" and "duration" of the file as ffprobe reads them.
    static std::pair<std::string, double> probe(fs::path const& file)
    {
        // A bad exit status only records a failure and goes on, so the parse below can still throw
        // when ffprobe printed no JSON. The duration arrives as a JSON string, hence the stod.
        auto const result = velmox::test::run_process({ "ffprobe", "-v", "error", "-show_entries", "format=format_name,duration",
            "-of", "json", file.string() });
        EXPECT_EQ(result.status, 0) << result.err;
        auto const format = nlohmann::json::parse(result.out).at("format");
        return { format.at("format_name").get<std::string>(), std::stod(format.at("duration").get<std::string>()) };
    }

    // Members are built in this order, so the temporary home is in place before Library::open()
    // runs, and it is torn down after the library has been destroyed.
    velmox::test::TempHome home;
    velmox::test::TempDir scratch;
    Library library = value_or_throw(Library::open());
    velmox_core::video::CancelFlag cancelled = velmox_core::video::fresh_cancel_flag();
};

// The output path is filled before the run, so the test passes only if the runner replaces
// existing content instead of refusing it or appending to it.
TEST_F(ExportRunnerTest, APngIsOptimisedIntoTheOutputReplacingAStaleFile)
{
    auto const request = velmox_editor::test::png_request();
    auto const job = queue(request);
    velmox::test::write_file(output(job), "left by an interrupted attempt");
    ASSERT_TRUE(run(job, request));
    auto const written = velmox::test::read_file(output(job));
    // A PNG signature starts with the byte 0x89 followed by the letters "PNG", so the comparison
    // skips byte 0.
    EXPECT_EQ(written.substr(1, 3), "PNG");
    // Equal size is accepted, since an optimiser may find nothing left to remove.
    EXPECT_LE(written.size(), velmox_editor::test::solid_png(32, 24).size());
}

// Each case queues a valid request and then spoils the request, the job, the output path or the
// cancel flag, so the refusal has to come from the run and not from queueing.
TEST_F(ExportRunnerTest, RefusedRequestsTouchNothing)
{
    struct Case {
        char const* name;
        std::function<void(PersistedExportRequest&, ExportJob&, fs::path const& output)> prepare;
        std::string error; // "{}" is the output path
    };
    // Only the directory case uses the "{}" placeholder. The other messages go through the same
    // format call, which ignores the unused path argument.
    Case const cases[] = {
        { "version 1", [](auto& request, auto&, auto&) { request.version = 1; }, "unsupported export request version 1" },
        { "a directory at the output", [](auto&, auto&, fs::path const& output) { fs::create_directories(output); },
            "could not replace stale output {}" },
        { "an output outside the library", [](auto&, ExportJob& job, auto&) { job.output_file = "export-jobs/../../x.png"; },
            "invalid library-relative path export-jobs/../../x.png" },
        { "a PNG that is not base64", [](PersistedExportRequest& request, auto&, auto&) {
             std::get<PngPayload>(request.payload.value).png = "not base64!"; }, "editor exported invalid PNG data" },
        { "a cancelled PNG", [this](auto&, auto&, auto&) { cancelled->store(true); }, "export cancelled" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag belongs to the fixture and is shared by all cases, so a case that raises it
        // must not leak into the next.
        cancelled->store(false);
        auto request = velmox_editor::test::png_request();
        auto job = queue(request);
        // The path is taken before prepare changes the job, so the case that redirects output_file
        // still checks that nothing appeared at the original place.
        auto const path = output(job);
        c.prepare(request, job, path);
        auto const ran = run(job, request);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message, fmt::format(fmt::runtime(c.error), path.string()));
        // The directory case leaves its own directory behind, which is why a directory is allowed
        // here but a file is not.
        EXPECT_TRUE(!fs::exists(path) || fs::is_directory(path));
    }
}

// An animated still needs exactly one camera motion or some effect, and a Ken Burns motion needs
// explicit dimensions. Successful and refused runs alike must leave the scratch folder empty.
TEST_F(ExportRunnerTest, AnimatedStillsCheckTheirMotionAndLeaveNoScratchBehind)
{
    struct Case {
        char const* name;
        PersistedExportRequest request;
        std::string error;
    };
    // Both broken requests start from the valid 64 by 48 one. Here its only motion is removed,
    // which leaves nothing to animate.
    auto without_motion = velmox_editor::test::ken_burns_request(std::pair { 64u, 48u });
    std::get<StillSource>(std::get<MediaPayload>(without_motion.payload.value).source.value).ken_burns.reset();
    auto two_motions = velmox_editor::test::ken_burns_request(std::pair { 64u, 48u });
    // The Ken Burns motion stays set while a crash zoom is added beside it, so two motions compete
    // in one request.
    std::get<StillSource>(std::get<MediaPayload>(two_motions.payload.value).source.value).crash_zoom
        = CrashZoomJson { .crops = { { 0, 0, 0.5, 0.5 } }, .speed = 1, .crash = 0.5, .shake = 0 };
    Case const cases[] = {
        { "Ken Burns with its dimensions", velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }), "" },
        { "Ken Burns without dimensions", velmox_editor::test::ken_burns_request(std::nullopt),
            "camera-motion export dimensions were not supplied" },
        { "neither motion nor effect", without_motion, "an animated screenshot needs at least one effect" },
        { "two motions", two_motions, "an animated still can use only one camera motion" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const job = queue(c.request);
        auto const ran = run(job, c.request);
        // An empty error text marks the case that should succeed. The others must fail with
        // exactly that message and write no output.
        if (c.error.empty()) {
            ASSERT_TRUE(ran) << ran.error().full();
            EXPECT_EQ(probe(output(job)).first, "gif");
        } else {
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().message, c.error);
            EXPECT_FALSE(fs::exists(output(job)));
        }
        EXPECT_TRUE(scratch_is_empty());
    }
}

// The same edited recording is exported twice, once as a movie and once as a GIF, and both must
// come out at the same edited length.
TEST_F(ExportRunnerTest, RecordingsHonourTrimAndCutsAsMovieOrGif)
{
    auto const entry = velmox_editor::test::file_recording(library, scratch.path(), 2.0);
    auto recording = velmox_editor::test::plain_recording(2.0);
    // The trim keeps 0.2 to 1.8, which is 1.6 seconds. The cut from 0.6 to 1.0 lies inside it and
    // takes away 0.4, so 1.2 seconds remain.
    recording.trim = { 0.2, 1.8 };
    recording.cuts = { { 0.6, 1.0 } };
    recording.clips = { { 0.0, 0.5, velmox_editor::test::solid_png_base64(160, 96, 90) } };

    auto const movie_request = velmox_editor::test::recording_request("mp4", recording);
    auto const movie = queue(movie_request, entry.id);
    auto const movie_ran = run(movie, movie_request);
    ASSERT_TRUE(movie_ran) << movie_ran.error().full();
    auto const [movie_format, movie_seconds] = probe(output(movie));
    // For this container ffprobe prints a comma-separated list of format names, so the test
    // searches for "mp4" instead of comparing the whole text.
    EXPECT_NE(movie_format.find("mp4"), std::string::npos);
    EXPECT_NEAR(movie_seconds, 1.2, 0.1);

    auto const gif_request = velmox_editor::test::recording_request("gif", recording);
    auto const gif = queue(gif_request, entry.id);
    auto const gif_ran = run(gif, gif_request);
    ASSERT_TRUE(gif_ran) << gif_ran.error().full();
    auto const [gif_format, gif_seconds] = probe(output(gif));
    EXPECT_EQ(gif_format, "gif");
    // GIF frame delays are whole hundredths of a second, so rounding can move the total further
    // than in the movie, and the tolerance is wider.
    EXPECT_NEAR(gif_seconds, 1.2, 0.15);
    EXPECT_TRUE(scratch_is_empty());
}

// The spans of the motion overlays the engine was asked to draw.
std::vector<std::pair<double, double>> beacon_spans(std::string const& request)
{
    std::vector<std::pair<double, double>> spans;
    auto const parsed = nlohmann::json::parse(request);
    // The drawing spec may sit under a "spec" key or be the whole request, and both shapes are
    // read the same way.
    auto const spec = parsed.contains("spec") ? parsed.at("spec") : parsed;
    for (auto const& overlay : spec.at("motion")) {
        // Overlays with a null span have no start or end to compare, so they are left out of the
        // result.
        if (!overlay.at("span").is_null())
            spans.emplace_back(overlay.at("span").at(0).get<double>(), overlay.at("span").at(1).get<double>());
    }
    return spans;
}

// A beacon starts at the button press and lasts as long as asked, but never under 0.08 seconds: 30
// ms becomes 0.08, while 250 ms stays 0.25.
TEST_F(ExportRunnerTest, ClickBeaconsLastAtLeastEightyMilliseconds)
{
    // The track holds a move, one press at 0.4 and a release at 0.5. Only the press may yield a
    // beacon, so exactly one span starting at 0.4 is expected below.
    auto const entry = velmox_editor::test::file_recording(library, scratch.path(), 1.0,
        R"({"v":1,"events":[{"t":0.1,"x":10,"y":10,"k":"move"},{"t":0.4,"x":20,"y":20,"k":"down"},{"t":0.5,"x":20,"y":20,"k":"up"}]})");
    struct Case {
        double beacon_ms;
        double seconds;
    };
    for (auto const c : { Case { 30, 0.08 }, Case { 250, 0.25 } }) {
        SCOPED_TRACE(c.beacon_ms);
        auto recording = velmox_editor::test::plain_recording(1.0);
        recording.cursor = CursorJson { "off", "", velmox_editor::test::solid_png_base64(8, 8), c.beacon_ms };
        auto const request = velmox_editor::test::recording_request("mp4", recording);
        auto const job = queue(request, entry.id);
        auto const engine = velmox_editor::test::EngineRecorder::source();
        auto const ran = run(job, request, engine);
        ASSERT_TRUE(ran) << ran.error().full();
        // The recorded requests are static state guarded by this mutex, so it is held until the
        // end of the iteration, while they are read.
        std::lock_guard lock(velmox_editor::test::EngineRecorder::mutex());
        // Calling back() on an empty list is undefined, so the test has to stop here if the engine
        // was never asked for anything.
        ASSERT_FALSE(velmox_editor::test::EngineRecorder::requests().empty());
        auto const spans = beacon_spans(velmox_editor::test::EngineRecorder::requests().back());
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_NEAR(spans[0].first, 0.4, 1e-9);
        EXPECT_NEAR(spans[0].second - spans[0].first, c.seconds, 1e-9);
    }
}

// A recording without a pointer track still exports and only leaves a log line, whereas a track
// that exists but cannot be parsed fails the export and leaves no output or scratch.
TEST_F(ExportRunnerTest, AMissingPointerTrackExportsAndAMalformedOneFails)
{
    velmox::test::process_log_file();
    auto recording = velmox_editor::test::plain_recording(1.0);
    recording.cursor = CursorJson { "pointer", velmox_editor::test::solid_png_base64(8, 8), "", 0 };
    auto const request = velmox_editor::test::recording_request("mp4", recording);

    velmox::test::TempDir first;
    auto const without = velmox_editor::test::file_recording(library, first.path(), 1.0);
    auto const exported = run(queue(request, without.id), request);
    ASSERT_TRUE(exported) << exported.error().full();
    EXPECT_NE(velmox::test::process_log().find(fmt::format("no pointer track for {}, skipping cursor effects", without.id)),
        std::string::npos);

    velmox::test::TempDir second;
    // The JSON stops right after the events array opens, so the track is present but cannot be
    // parsed.
    auto const malformed = velmox_editor::test::file_recording(library, second.path(), 1.0, "{\"v\":1,\"events\":[");
    auto const job = queue(request, malformed.id);
    auto const failed = run(job, request);
    ASSERT_FALSE(failed);
    auto pointer_file = library.dir / malformed.file;
    // The track sits beside the recording under the same stem, so "clip.mp4" would pair with
    // "clip.pointer.json".
    pointer_file.replace_extension("pointer.json");
    EXPECT_EQ(failed.error().message, fmt::format("could not read the pointer track {}", pointer_file.string()));
    EXPECT_FALSE(fs::exists(output(job)));
    EXPECT_TRUE(scratch_is_empty());
}

// The first half checks permissions, naming and removal of a scratch directory. The second blocks
// the coming names to show that creation gives up instead of searching forever.
TEST_F(ExportRunnerTest, ScratchDirectoriesArePrivateToTheLibraryAndFinite)
{
    auto const parent = scratch_parent(library.dir);
    {
        // The directory lives as long as this object. It goes at the end of the block, which is
        // what the emptiness check after the block relies on.
        auto const made = value_or_throw(ScratchDir::create(parent, "velmox-export"));
        struct stat status { };
        ASSERT_EQ(::stat(made.path().c_str(), &status), 0);
        // The mask drops the file type bits and leaves the permissions: full access for the owner
        // and none for group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(parent.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        EXPECT_EQ(made.path().parent_path(), parent);
        EXPECT_TRUE(made.path().filename().string().starts_with(fmt::format("velmox-export-{}-", ::getpid())));
    }
    EXPECT_TRUE(scratch_is_empty());

    // Every name the next thousand attempts could pick is taken.
    auto const probe_dir = value_or_throw(ScratchDir::create(parent, "taken"));
    // Names end in a process id and a counter. If this one were "taken-1234-7", next would be 8
    // and the loop would create 8 to 1007. This depends on the counter rising by one for each
    // attempt.
    auto const next = std::stoull(probe_dir.path().filename().string().substr(fmt::format("taken-{}-", ::getpid()).size())) + 1;
    for (std::uint64_t n = next; n < next + 1000; ++n)
        fs::create_directory(parent / fmt::format("taken-{}-{}", ::getpid(), n));
    auto const exhausted = ScratchDir::create(parent, "taken");
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().message, "could not create a temporary export directory");
}

}
