/*
 * Runs GIF exports through the engine's JSON request interface and checks the outcome in two ways:
 * the block structure read from the file's bytes, and the pictures decoded from it. Both tests
 * write a short movie into a temporary directory, build a request with export_gif and compare the
 * returned status. The source's colour ramp ties a frame's red level to its index, so frame order,
 * trim and speed can be read off the decoded frames.
 */
#include "gif_file.hpp"
#include "engine_call.hpp"
#include "colour_movie.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velmox_media;
using velmox::test::TempDir;

namespace {

// The trim, width and looping arguments are pasted in as raw JSON, so a caller passes null or a
// whole object as text. Paths go in unescaped and must hold no quotes or backslashes.
std::int32_t export_gif(std::filesystem::path const& source, std::filesystem::path const& destination, std::string_view trim, double speed, int fps, std::string_view width, std::string_view looping, bool (*is_cancelled)(void*) = nullptr)
{
    auto request = fmt::format(R"({{"operation":"export","source":"{}","destination":"{}","spec":{{"format":"gif","trim":{},"cuts":[],"overlays":[],"motion":[],"effects":[],"camera_motion":null,)"
                               R"("filters":{{"speed":{},"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0}},"looping":{},"gif":{{"fps":{},"width":{}}}}}}})",
        source.string(), destination.string(), trim, speed, looping, fps, width);
    return test::call_engine(request, is_cancelled).status;
}

bool always(void*) { return true; }

// Frame i of the source is (25 × i, 0, 255 − 25 × i).
std::array<std::uint8_t, 3> ramp(int index)
{
    // Index 10 is the last that fits a byte, at red 250; index 11 would give 275 and wrap to 19.
    return { std::uint8_t(25 * index), 0, std::uint8_t(255 - 25 * index) };
}

// The mean red of a block of the frame: dithering mixes palette colours pixel by pixel.
double red(velmox_core::Image const& frame)
{
    // The block is 20 × 20 = 400 pixels, and a frame must be at least 90 × 70 to contain it.
    double sum = 0;
    for (std::uint32_t y = 50; y < 70; ++y)
        for (std::uint32_t x = 70; x < 90; ++x)
            sum += frame.pixel(x, y)[0];
    return sum / 400;
}

TEST(MediaGifExport, FramesSizesAndPingPong)
{
    TempDir dir;
    auto source = dir / "recording.mp4";
    test::write_movie(source, { .seconds = 1, .fps = 10, .colour = ramp });
    auto destination = dir / "out" / "recording.gif";

    ASSERT_EQ(export_gif(source, destination, "null", 1.0, 10, "160", R"({"mode":"forever"})"), 0);
    auto gif = test::read_gif_structure(destination);
    EXPECT_EQ(gif.width, 160u);
    EXPECT_EQ(gif.height, 120u);
    EXPECT_EQ(gif.loop_count, 0);
    // Delays count hundredths of a second, so 10 fps gives 100 / 10 = 10 for each of the ten
    // frames.
    EXPECT_EQ(gif.delays, std::vector<std::uint16_t>(10, 10));
    auto frames = test::decode_gif_frames(destination);
    ASSERT_EQ(frames.size(), 10u);
    // Neighbouring frames differ by 25 in red, so a tolerance of 12 cannot accept the wrong one:
    // frame 4 may reach 112, while frame 5 starts at 113.
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(red(frames[i]), 25 * i, 12) << i;

    // Ping-pong plays forwards then back: twice the frames, the second half mirrored.
    ASSERT_EQ(export_gif(source, destination, "null", 1.0, 10, "null", R"({"mode":"ping_pong"})"), 0);
    // The exports share one destination, so structure and frames are read again after each.
    gif = test::read_gif_structure(destination);
    EXPECT_EQ(gif.width, 320u);
    EXPECT_EQ(gif.loop_count, 0);
    EXPECT_EQ(gif.delays.size(), 20u);
    frames = test::decode_gif_frames(destination);
    ASSERT_EQ(frames.size(), 20u);
    // Frame 19 pairs with 1 and frame 11 with 9. Frame 10 would pair with itself and is left out.
    for (int i = 1; i < 10; ++i)
        EXPECT_NEAR(red(frames[20 - i]), red(frames[i]), 6) << i;
    EXPECT_NEAR(red(frames[15]), 125, 12);

    // Trim and speed act through the timeline: 0.6 s played twice as fast.
    ASSERT_EQ(export_gif(source, destination, R"({"start":0.2,"end":0.8})", 2.0, 10, "null", R"({"mode":"times","count":3})"), 0);
    gif = test::read_gif_structure(destination);
    // At double speed 0.6 s lasts 0.3 s, which is three frames at 10 fps. Three plays are stored
    // as a loop count of 2, the repeats after the first play.
    EXPECT_EQ(gif.delays.size(), 3u);
    EXPECT_EQ(gif.loop_count, 2);
    frames = test::decode_gif_frames(destination);
    ASSERT_EQ(frames.size(), 3u);
    // Output frame 0 shows source 0.2 s, index 2, red 50. Frame 1 is 0.1 s later, which is 0.2 s
    // of source: index 4, red 100.
    EXPECT_NEAR(red(frames[0]), 50, 12);
    EXPECT_NEAR(red(frames[1]), 100, 12);

    ASSERT_EQ(export_gif(source, destination, "null", 1.0, 10, "null", R"({"mode":"once"})"), 0);
    // Playing once is expressed by having no loop block, because a stored count of 0 means
    // forever.
    EXPECT_EQ(test::read_gif_structure(destination).loop_count, std::nullopt);
}

TEST(MediaGifExport, Failures)
{
    TempDir dir;
    auto source = dir / "recording.mp4";
    test::write_movie(source, { .seconds = 1, .fps = 10 });
    // The three failures have their own status codes: 99 for a cancelled export, 4 for a trim of
    // zero length and 2 for a source without video.
    EXPECT_EQ(export_gif(source, dir / "cancelled.gif", "null", 1.0, 10, "null", R"({"mode":"forever"})", always), 99);
    EXPECT_EQ(export_gif(source, dir / "empty.gif", R"({"start":0.5,"end":0.5})", 1.0, 10, "null", R"({"mode":"forever"})"), 4);
    auto sound_only = dir / "sound.mp4";
    test::write_movie(sound_only, { .seconds = 1, .video = false, .tone_hz = 440 });
    EXPECT_EQ(export_gif(sound_only, dir / "sound.gif", "null", 1.0, 10, "null", R"({"mode":"forever"})"), 2);
}

}
