/*
 * Checks the making of an animated GIF from a still picture. The arithmetic of sizes, frame
 * counts, delays and loop counts is tested alone first; the other tests send whole requests to the
 * engine and read the file back, either as its structure or as decoded frames. The numbers in both
 * parts belong together: 45 frames of 7 centiseconds are first worked out and later found in a
 * real file.
 */
#include "engine_call.hpp"
#include "gif_file.hpp"
#include "media/gif_timing.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <vips/vips.h>

using namespace velmox_media;
using velmox::test::TempDir;
using test::Answer;
using test::written;

namespace {

// Width, looping and camera motion are pasted in as raw JSON, so the caller passes "null", a
// number or a whole object. This lets a test send values that a typed argument could not express.
std::string animate(std::filesystem::path const& source, std::filesystem::path const& destination, double duration, int fps, std::string_view width, std::string_view looping,
    std::string_view camera_motion = "null")
{
    return fmt::format(R"({{"operation":"animate_still","source":"{}","destination":"{}","duration":{},"effects":[],"camera_motion":{},"gif":{{"fps":{},"width":{}}},"looping":{}}})",
        source.string(), destination.string(), duration, camera_motion, fps, width, looping);
}

TEST(MediaGifTiming, SizesCountsAndLoops)
{
    // The height keeps the proportions: 1080 * 800 / 1920 = 450.
    EXPECT_EQ(gif_output_size({ 1920, 1080 }, 800), (PixelSize { 800, 450 }));
    // A still is not enlarged: a width above its own leaves the size as it is, and so does a width
    // of 0 or none.
    EXPECT_EQ(gif_output_size({ 1920, 1080 }, 2000), (PixelSize { 1920, 1080 }));
    EXPECT_EQ(gif_output_size({ 1920, 1080 }, std::nullopt), (PixelSize { 1920, 1080 }));
    EXPECT_EQ(gif_output_size({ 1920, 1080 }, 0), (PixelSize { 1920, 1080 }));
    EXPECT_EQ(gif_output_size({ 300, 101 }, 100), (PixelSize { 100, 34 })); // 33.67
    EXPECT_EQ(gif_output_size({ 200, 1 }, 100), (PixelSize { 100, 1 }));    // 0.5 rounds away from zero
    EXPECT_EQ(gif_output_size({ 1000, 1 }, 10), (PixelSize { 10, 1 }));     // never below one row

    EXPECT_EQ(gif_frame_count(15, 3.0), 45);
    EXPECT_EQ(gif_frame_count(gif_frame_rate(GifSpec { 1, {} }), 3.0), 3);
    // 15 * 0.01 is 0.15 frames, but a GIF needs at least one; a duration of 0 is treated the same.
    EXPECT_EQ(gif_frame_count(15, 0.01), 1);
    EXPECT_EQ(gif_frame_count(10, 2.0), 20);
    EXPECT_EQ(gif_frame_count(15, 0), 1);
    // A million seconds at a million frames per second gives no count at all, instead of a number
    // that overflowed or was cut down.
    EXPECT_EQ(gif_frame_count(1e6, 1e6), std::nullopt);

    // GIF delays are whole hundredths of a second: 100 / 15 = 6.67 becomes 7, so 45 frames play
    // for 3.15 seconds instead of 3. At 1000 frames per second the delay is held at 1, as 0.1
    // would round to 0.
    EXPECT_EQ(gif_delay_centiseconds(15), 7);
    EXPECT_EQ(gif_delay_centiseconds(10), 10);
    EXPECT_EQ(gif_delay_centiseconds(1000), 1);

    struct Case {
        LoopSpec looping;
        // The number stored in the file: 0 repeats forever, and none means the file carries no
        // loop count and plays once.
        std::optional<std::uint16_t> count;
    };
    // The file stores the repeats after the first play, so 3 plays are stored as 2. One play must
    // give none, because a stored 0 would mean forever. A million is capped at 65535, the most
    // that 16 bits hold.
    Case const cases[] = {
        { { LoopMode::Forever, 1 }, 0 },
        { { LoopMode::PingPong, 1 }, 0 },
        { { LoopMode::Times, 3 }, 2 },
        { { LoopMode::Times, 2 }, 1 },
        { { LoopMode::Times, 1 }, std::nullopt },
        { { LoopMode::Times, 0 }, std::nullopt },
        { { LoopMode::Times, 1'000'000 }, 65535 },
        { { LoopMode::Once, 5 }, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(gif_loop_count(c.looping), c.count) << int(c.looping.mode) << " " << c.looping.count;
}

TEST(MediaStillAnimation, FramesDelaysAndLoops)
{
    TempDir dir;
    auto source = dir / "still.png";
    test::write_quadrants_png(source, 64, 48);
    auto destination = dir / "out" / "still.gif";

    // The folder "out" does not exist yet, so the engine has to create it.
    ASSERT_EQ(test::call_engine(animate(source, destination, 3.0, 15, "null", R"({"mode":"forever"})")), written(destination));
    auto gif = test::read_gif_structure(destination);
    EXPECT_EQ(gif.width, 64u);
    EXPECT_EQ(gif.height, 48u);
    EXPECT_EQ(gif.loop_count, 0);
    EXPECT_EQ(gif.delays, std::vector<std::uint16_t>(45, 7));

    // The frames show the still itself.
    auto frames = test::decode_gif_frames(destination);
    ASSERT_EQ(frames.size(), 45u);
    for (auto const& frame : { frames.front(), frames.back() }) {
        // Leaves a little room for colours that shift when they are reduced to a GIF palette.
        auto near = [](std::uint8_t const* pixel, std::array<int, 3> rgb) {
            return std::abs(pixel[0] - rgb[0]) < 8 && std::abs(pixel[1] - rgb[1]) < 8 && std::abs(pixel[2] - rgb[2]) < 8;
        };
        // The picture is split at x = 32 and y = 24, and each point lies well inside its own
        // quadrant.
        EXPECT_TRUE(near(frame.pixel(10, 10), { 255, 0, 0 }));
        EXPECT_TRUE(near(frame.pixel(50, 10), { 0, 255, 0 }));
        EXPECT_TRUE(near(frame.pixel(10, 40), { 0, 0, 255 }));
        EXPECT_TRUE(near(frame.pixel(50, 40), { 255, 255, 255 }));
    }

    struct Case {
        std::string_view looping;
        std::optional<std::uint16_t> loop_count;
    };
    Case const cases[] = {
        { R"({"mode":"times","count":3})", 2 },
        { R"({"mode":"times","count":1})", std::nullopt },
        { R"({"mode":"times","count":null})", std::nullopt },
        { R"({"mode":"once"})", std::nullopt },
        { R"({"mode":"bounce"})", std::nullopt },
        // A still's ping-pong only loops: its frame count is not doubled.
        { R"({"mode":"ping_pong"})", 0 },
    };
    // Each run replaces the GIF of the one before, and 1 second at 10 per second must give 10
    // frames in every mode.
    for (auto const& c : cases) {
        ASSERT_EQ(test::call_engine(animate(source, destination, 1.0, 10, "null", c.looping)), written(destination)) << c.looping;
        gif = test::read_gif_structure(destination);
        EXPECT_EQ(gif.loop_count, c.loop_count) << c.looping;
        EXPECT_EQ(gif.delays.size(), 10u) << c.looping;
    }

    ASSERT_EQ(test::call_engine(animate(source, destination, 0.01, 15, "null", R"({"mode":"forever"})")), written(destination));
    EXPECT_EQ(test::read_gif_structure(destination).delays.size(), 1u);
}

TEST(MediaStillAnimation, CameraMotionMovesTheStill)
{
    TempDir dir;
    auto source = dir / "still.png";
    test::write_quadrants_png(source, 64, 48);
    auto destination = dir / "zoom.gif";
    // A slow zoom into the red top-left quadrant: the white bottom-right corner leaves the view.
    ASSERT_EQ(test::call_engine(animate(source, destination, 3.0, 10, "null", R"({"mode":"once"})",
                  R"({"kind":"ken_burns","target":{"x":0.0,"y":0.0,"width":0.5,"height":0.5},"speed":2.5,"acceleration":null,"width":64,"height":48})")),
        written(destination));
    auto frames = test::decode_gif_frames(destination);
    ASSERT_EQ(frames.size(), 30u);
    // Index 2 is blue, which is 255 in white and 0 in red. Once the view has closed in on the
    // top-left quarter, pixel (60, 44) shows the still at about (30, 22), inside the red quadrant
    // that ends at (32, 24).
    EXPECT_EQ(frames.front().pixel(60, 44)[2], 255);
    EXPECT_NE(frames.back().pixel(60, 44)[2], 255);
}

TEST(MediaStillAnimation, OutputSize)
{
    TempDir dir;
    auto source = dir / "wide.png";
    test::write_quadrants_png(source, 300, 101);
    auto destination = dir / "wide.gif";
    // 101 * 100 / 300 = 33.67 rounds to 34 rows.
    ASSERT_EQ(test::call_engine(animate(source, destination, 0.1, 10, "100", R"({"mode":"forever"})")), written(destination));
    auto gif = test::read_gif_structure(destination);
    EXPECT_EQ(gif.width, 100u);
    EXPECT_EQ(gif.height, 34u);
    // 400 is wider than the still, so its own size is kept.
    ASSERT_EQ(test::call_engine(animate(source, destination, 0.1, 10, "400", R"({"mode":"forever"})")), written(destination));
    gif = test::read_gif_structure(destination);
    EXPECT_EQ(gif.width, 300u);
    EXPECT_EQ(gif.height, 101u);
}

TEST(MediaStillAnimation, StoredRotationIsApplied)
{
    TempDir dir;
    auto source = dir / "portrait.jpg";
    // libvips has to be started before other calls into it, and the test makes its own picture
    // with it before the engine runs.
    ASSERT_EQ(VIPS_INIT("velmox-test"), 0);
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 40, 20, "bands", 3, nullptr), 0);
    VipsImage* image = nullptr;
    // Metadata may only be set on an image that nobody else shares, hence the copy. It holds its
    // own reference to the black image, so ours can be dropped right after.
    ASSERT_EQ(vips_copy(black, &image, nullptr), 0);
    g_object_unref(black);
    // Orientation 6: the camera was turned a quarter clockwise; shown upright it is portrait.
    vips_image_set_int(image, "orientation", 6);
    ASSERT_EQ(vips_jpegsave(image, source.c_str(), nullptr), 0);
    g_object_unref(image);

    auto destination = dir / "portrait.gif";
    ASSERT_EQ(test::call_engine(animate(source, destination, 0.1, 10, "null", R"({"mode":"forever"})")), written(destination));
    auto gif = test::read_gif_structure(destination);
    // Stored as 40 by 20 and turned a quarter, the picture comes out as 20 by 40.
    EXPECT_EQ(gif.width, 20u);
    EXPECT_EQ(gif.height, 40u);
}

// The context is the test's own counter. The first five calls answer false, and the sixth answers
// true, which cancels the export.
bool cancel_after_five(void* context)
{
    auto& asked = *static_cast<int*>(context);
    return ++asked > 5;
}

TEST(MediaStillAnimation, Failures)
{
    TempDir dir;
    auto source = dir / "still.png";
    test::write_quadrants_png(source, 16, 16);

    int asked = 0;
    EXPECT_EQ(test::call_engine(animate(source, dir / "cancelled.gif", 2.0, 10, "null", R"({"mode":"forever"})"), cancel_after_five, &asked),
        (Answer { 99, R"({"error":"export cancelled"})" }));
    // Exactly six: the engine asks often enough to notice within 20 frames, and does not ask again
    // once told to stop.
    EXPECT_EQ(asked, 6);

    // The name says PNG but the content is text. It fails with the same error as a file that is
    // missing.
    velmox::test::write_file(dir / "not-an-image.png", "hello");
    EXPECT_EQ(test::call_engine(animate(dir / "not-an-image.png", dir / "a.gif", 1.0, 10, "null", R"({"mode":"forever"})")), (Answer { 9, R"({"error":"could not decode source image"})" }));
    EXPECT_EQ(test::call_engine(animate(dir / "missing.png", dir / "a.gif", 1.0, 10, "null", R"({"mode":"forever"})")), (Answer { 9, R"({"error":"could not decode source image"})" }));
    // Neither failed decoding may leave a file at the destination.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.gif"));

    std::filesystem::create_directory(dir / "taken.gif");
    // With something inside it, the folder cannot be removed like a leftover file, so the
    // destination stays blocked.
    std::filesystem::create_directory(dir / "taken.gif" / "inside");
    EXPECT_EQ(test::call_engine(animate(source, dir / "taken.gif", 1.0, 10, "null", R"({"mode":"forever"})")), (Answer { 6, R"({"error":"could not create GIF destination"})" }));
}

}
