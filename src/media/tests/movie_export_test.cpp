/*
 * Drives the engine through its C entry point and opens the resulting movies with MovieReader to
 * see which source frame an output time shows. The fixture writes one ten-second source whose
 * pictures encode their own frame number, so at 30 frames a second a decoded picture can be traced
 * back to a source time. Tests share that source and its directory and keep their outputs apart by
 * file name. Requests are built as JSON text, and both the status and the response text are
 * compared.
 */
#include "media/entry.hpp"
#include "media/movie_reader.hpp"
#include "media/tests/movie_fixture.hpp"

#include "support/support.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velmox_media;

namespace {

struct Answer {
    std::int32_t status;
    std::string response;
};

Answer execute(std::string const& request, bool (*is_cancelled)(void*) = nullptr, void* context = nullptr)
{
    // The response comes back as a C string in this zero-filled buffer, and the text is cut at the
    // first NUL.
    std::string buffer(4096, '\0');
    auto status = velmox_media_execute(request.c_str(), context, is_cancelled, buffer.data(), static_cast<std::intptr_t>(buffer.size()));
    return { status, buffer.substr(0, buffer.find('\0')) };
}

// The trim is a complete JSON value, whereas cuts and overlays are the insides of arrays, so an
// empty string means an empty list. Paths are inserted unescaped and must hold no quotes or
// backslashes.
std::string export_request(std::filesystem::path const& source, std::filesystem::path const& destination, std::string_view trim, std::string_view cuts,
    double speed = 1, std::string_view overlays = "")
{
    return fmt::format(R"({{"operation":"export","source":"{}","destination":"{}","spec":{{"format":"mp4","trim":{},"cuts":[{}],)"
                       R"("overlays":[{}],"motion":[],"effects":[],"camera_motion":null,)"
                       R"("filters":{{"speed":{},"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0}},)"
                       R"("looping":{{"mode":"forever"}},"gif":{{"fps":15,"width":null}}}}}})",
        source.string(), destination.string(), trim, cuts, overlays, speed);
}

class MovieExport : public testing::Test {
protected:
    // Runs once before the first test of the suite. The directory must exist before source() is
    // called, since that dereferences the pointer.
    static void SetUpTestSuite()
    {
        s_directory = new velmox::test::TempDir;
        test::write_frame_coded_movie(source());
    }
    static void TearDownTestSuite()
    {
        delete s_directory;
        s_directory = nullptr;
    }
    static std::filesystem::path source() { return *s_directory / "coded.mp4"; }
    std::filesystem::path output(std::string_view name) const { return *s_directory / name; }

    // The frame index shown at `seconds` of a frame-coded movie.
    static std::optional<int> index_at(std::filesystem::path const& movie, double seconds)
    {
        // A new reader is opened for each call, so the answer does not depend on earlier seeks. No
        // value is returned on failure, and that compares unequal to any expected index.
        auto reader = MovieReader::open(movie);
        if (!reader)
            return std::nullopt;
        auto frame = reader->frame_at(seconds);
        // A picture of another width counts as a failure, so a scaled or turned export cannot
        // yield a chance index.
        if (!frame || frame->width != test::coded_width)
            return std::nullopt;
        return test::read_frame_index(frame->data, frame->stride);
    }

    static inline velmox::test::TempDir* s_directory = nullptr;
};

TEST_F(MovieExport, ReaderFindsEveryFrameInAnyOrder)
{
    auto reader = MovieReader::open(source());
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_NEAR(reader->info().duration, 10, 0.05);
    EXPECT_TRUE(reader->info().has_audio);
    EXPECT_EQ(reader->info().width, test::coded_width);
    // Forwards, a jump back, a jump far ahead, and a time between two frames.
    for (auto [seconds, index] : { std::pair { 0.0, 0 }, { 1.0, 30 }, { 1.02, 30 }, { 0.5, 15 }, { 9.0, 270 }, { 20.0, 299 }, { 3.5, 105 } }) {
        // A time shows the frame that began at or before it: 1.02 × 30 = 30.6 gives frame 30. The
        // request for 20 s lies past the end and gives the last frame, 299.
        auto frame = reader->frame_at(seconds);
        ASSERT_TRUE(frame) << frame.error().message;
        EXPECT_EQ(test::read_frame_index(frame->data, frame->stride), index) << seconds;
    }
}

TEST_F(MovieExport, TrimCutAndSpeed)
{
    struct Case {
        char const* what;
        double speed;
        double duration;
        // Output seconds and the source frame they show.
        std::vector<std::pair<double, int>> frames;
    };
    // At speed 2, output 1.3 s is 2.6 s into the edit. The first piece uses up 2 s, so the source
    // time is 5 + 0.6 = 5.6 s, frame 168. The length is (6 − 1) / 2 = 2.5 s.
    Case const cases[] = {
        // Trim 2 … 8 with 4 … 5 cut: 2 s, then from source 5 s on at output 2 s.
        { "speed 1", 1, 5, { { 0, 60 }, { 1, 90 }, { 2, 150 }, { 2.5, 165 }, { 4.9, 237 } } },
        { "speed 2", 2, 2.5, { { 0.5, 90 }, { 1.3, 168 } } },
    };
    for (auto const& c : cases) {
        auto destination = output(fmt::format("trimmed-{}.mp4", c.speed));
        auto answer = execute(export_request(source(), destination, R"({"start":2.0,"end":8.0})", R"({"start":4.0,"end":5.0})", c.speed));
        ASSERT_EQ(answer.status, 0) << c.what << ": " << answer.response;
        EXPECT_EQ(answer.response, fmt::format(R"({{"path":"{}"}})", destination.string()));

        auto reader = MovieReader::open(destination);
        ASSERT_TRUE(reader) << c.what;
        // Picture and sound are measured separately, because a cut or speed change applied to only
        // one of them would leave their lengths different.
        EXPECT_NEAR(reader->info().duration, c.duration, 1 / 30.0) << c.what;
        EXPECT_NEAR(test::audio_seconds(destination), c.duration, 0.1) << c.what;
        for (auto [seconds, index] : c.frames)
            EXPECT_EQ(index_at(destination, seconds), index) << c.what << " at " << seconds;
    }
}

TEST_F(MovieExport, OverlaysAreTimedBySourceSeconds)
{
    // A white overlay over source seconds 5 … 6, which the edit plays at output 2 … 3.
    auto overlay = output("white.png");
    // The picture is only 8 × 8, so the all-white reading below also shows that an overlay is
    // stretched over the frame.
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    auto* context = cairo_create(surface);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_destroy(context);
    ASSERT_EQ(cairo_surface_write_to_png(surface, overlay.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);

    auto destination = output("overlaid.mp4");
    auto answer = execute(export_request(source(), destination, R"({"start":2.0,"end":8.0})", R"({"start":4.0,"end":5.0})", 1,
        fmt::format(R"({{"png":"{}","start":5.0,"end":6.0}})", overlay.string())));
    ASSERT_EQ(answer.status, 0) << answer.response;

    // Output 1 s is source 3 s and output 3.5 s is source 6.5 s, both outside the overlay, so
    // their codes stay readable. Timed by output seconds instead, the overlay would start at 5 s,
    // where this movie ends, and 2.5 s would show frame 165.
    EXPECT_EQ(index_at(destination, 1), 90);
    EXPECT_EQ(index_at(destination, 2.5), 4095); // every block white
    EXPECT_EQ(index_at(destination, 3.5), 195);
}

TEST_F(MovieExport, InspectReportsDurationAndSound)
{
    auto silent = output("silent.mp4");
    test::write_frame_coded_movie(silent, { .seconds = 1, .tone = false });
    auto answer = execute(fmt::format(R"({{"operation":"inspect","source":"{}"}})", source().string()));
    EXPECT_EQ(answer.status, 0);
    // Only the prefix is compared, so a duration such as 10.02 passes too.
    EXPECT_TRUE(answer.response.starts_with(R"({"duration":10.0)")) << answer.response;
    EXPECT_TRUE(answer.response.ends_with(R"("has_audio":true})")) << answer.response;
    answer = execute(fmt::format(R"({{"operation":"inspect","source":"{}"}})", silent.string()));
    EXPECT_TRUE(answer.response.ends_with(R"("has_audio":false})")) << answer.response;
}

bool always(void*)
{
    return true;
}

// Answers true from the given call on.
bool after_calls(void* context)
{
    // The counter lives in the caller and drops on each call. Starting from 20, calls 1 to 20
    // answer false, call 21 brings it to −1 and answers true, and so do later calls.
    auto& remaining = *static_cast<int*>(context);
    return --remaining < 0;
}

TEST_F(MovieExport, CancelledOrFailedExportLeavesNoFile)
{
    auto destination = output("cancelled.mp4");
    auto request = export_request(source(), destination, "null", "");
    // This text stands in for the result of an earlier export; the first cancellation must leave
    // it and the second must not.
    velmox::test::write_file(destination, "an earlier export");

    // Cancelled before anything is done: even the earlier file is left alone.
    auto answer = execute(request, always);
    EXPECT_EQ(answer.status, 99);
    EXPECT_EQ(answer.response, R"({"error":"export cancelled"})");
    EXPECT_TRUE(std::filesystem::exists(destination));

    // Cancelled part-way: the half-written movie goes.
    int calls = 20;
    answer = execute(request, after_calls, &calls);
    EXPECT_EQ(answer.status, 99);
    EXPECT_EQ(answer.response, R"({"error":"export cancelled"})");
    EXPECT_FALSE(std::filesystem::exists(destination));

    struct Case {
        char const* what;
        std::string request;
        Answer answer;
    };
    // The cut from 1 to 9 s covers the whole trim from 2 to 8 s, so nothing remains to export. The
    // missing source must be named in the message together with the system's reason.
    Case const cases[] = {
        { "nothing left", export_request(source(), destination, R"({"start":2.0,"end":8.0})", R"({"start":1.0,"end":9.0})"), { 4, R"({"error":"removed ranges leave no media"})" } },
        { "no source", export_request(*s_directory / "missing.mp4", destination, "null", ""),
            { 1, fmt::format(R"({{"error":"could not open movie {}: No such file or directory"}})", (*s_directory / "missing.mp4").string()) } },
    };
    for (auto const& c : cases) {
        answer = execute(c.request);
        EXPECT_EQ(answer.status, c.answer.status) << c.what;
        EXPECT_EQ(answer.response, c.answer.response) << c.what;
        // The part-way cancellation above has already removed the destination, so a file found
        // here would come from the failed request itself.
        EXPECT_FALSE(std::filesystem::exists(destination)) << c.what;
    }
}

TEST_F(MovieExport, PortraitRecordingStaysUpright)
{
    auto stored = output("stored.mp4");
    auto portrait = output("portrait.mp4");
    // Half a second is enough, as only frame 1 is looked at.
    test::write_frame_coded_movie(stored, { .seconds = 0.5, .tone = false });
    test::write_rotated_copy(stored, portrait, 90);
    auto destination = output("portrait-export.mp4");
    auto answer = execute(export_request(portrait, destination, "null", ""));
    ASSERT_EQ(answer.status, 0) << answer.response;

    // Frame 1 lights only the stored picture's top-left block, which turned clockwise is
    // the top-right corner of the upright picture.
    for (auto const& movie : { portrait, destination }) {
        // The rotated input is checked before its export, which tells a reader that ignores the
        // rotation from an export that loses or repeats it.
        auto reader = MovieReader::open(movie);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->info().width, test::coded_height) << movie;
        EXPECT_EQ(reader->info().height, test::coded_width) << movie;
        auto frame = reader->frame_at(1 / 30.0);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->width, test::coded_height);
        // Pixels take four bytes with green second, and green serves as the brightness of a black
        // or white block.
        auto green = [&](int x, int y) { return frame->data[y * frame->stride + x * 4 + 1]; };
        // Only the top right may be lit. An unturned picture would light the top left, and one
        // turned the other way the bottom left, so both would fail here.
        EXPECT_GT(green(80, 20), 200) << movie;
        EXPECT_LT(green(10, 20), 55) << movie;
        EXPECT_LT(green(80, 140), 55) << movie;
    }
}

TEST_F(MovieExport, OddSizeKeepsItsPicture)
{
    auto odd = output("odd.mp4");
    test::write_frame_coded_movie(odd, { .seconds = 0.5, .tone = false, .width = 161, .height = 97 });
    auto reader = MovieReader::open(odd);
    ASSERT_TRUE(reader);
    // One padded pixel on each odd side, the picture itself unscaled.
    EXPECT_EQ(reader->info().width, 162);
    EXPECT_EQ(reader->info().height, 98);
    auto frame = reader->frame_at(0.4);
    ASSERT_TRUE(frame);
    // 0.4 s × 30 is frame 12. Reading its code also checks that padding did not move or scale the
    // blocks.
    EXPECT_EQ(test::read_frame_index(frame->data, frame->stride), 12);
}

}

namespace {

// Widths that are not a multiple of the scaler's vector width once overran the converted
// picture's buffer and corrupted the heap.
TEST_F(MovieExport, NarrowWidthsConvertEveryFrame)
{
    // None of these widths is a multiple of 16.
    for (int width : { 120, 136, 172 }) {
        auto movie = output(fmt::format("narrow-{}.mp4", width));
        test::write_frame_coded_movie(movie, { .seconds = 0.5, .tone = false, .width = width, .height = 96 });
        auto reader = MovieReader::open(movie);
        ASSERT_TRUE(reader) << width;
        // Half a second holds 15 frames. The added 0.01 s lands inside a frame's 0.033 s, so
        // rounding cannot select the one before.
        for (int index = 0; index < 15; ++index) {
            auto frame = reader->frame_at(index / 30.0 + 0.01);
            ASSERT_TRUE(frame) << width;
            EXPECT_EQ(frame->width, width);
        }
    }
}

}
