/*
 * Runs the presenter operation through the engine's text request and decodes the movie it writes:
 * a screen recording with the camera in a circle near the corner, and their sounds mixed or not.
 * The inputs are made of flat colours and single tones, so one pixel or one frequency tells which
 * of them came through. The placing of the circle is also checked on its own, without a movie.
 */
#include "engine_call.hpp"
#include "media/presenter.hpp"
#include "colour_movie.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velmox_media;
using velmox::test::TempDir;
using test::Answer;
using test::written;

namespace {

// Doubled braces stand for literal ones in the format string. The paths go in without JSON
// escaping, so they must hold no quotes or backslashes.
Answer flatten(std::filesystem::path const& screen, std::filesystem::path const& camera, std::filesystem::path const& destination, int width, int height, double lead, bool mix)
{
    auto request = fmt::format(R"({{"operation":"flatten_presenter","screen":"{}","companion":"{}","destination":"{}","width":{},"height":{},"companion_lead_seconds":{},"mix_system_audio":{}}})",
        screen.string(), camera.string(), destination.string(), width, height, lead, mix);
    return test::call_engine(request);
}

// Allows 40 per channel, as video coding shifts colours: 215 passes for 255, 214 does not.
bool near(std::array<int, 3> pixel, std::array<int, 3> expected)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(pixel[i] - expected[i]) > 40)
            return false;
    return true;
}

TEST(MediaPresenter, BubbleGeometry)
{
    // Size and margin follow the height: 237.6 and 32.4, so x = 1920 - 237.6 - 32.4 = 1650. The
    // comparison is exact, so the expected values are written as the same kind of products; the
    // next line allows for rounding.
    EXPECT_EQ(bubble_geometry(1920, 1080), (BubbleGeometry { 0.22 * 1080, 0.03 * 1080, 1920 - 0.22 * 1080 - 0.03 * 1080, 0.03 * 1080 }));
    EXPECT_NEAR(bubble_geometry(1920, 1080).x, 1650, 1e-9);
    // At 2160 rows the shares would be 475.2 and 64.8, but they are capped at 320 and 48.
    EXPECT_EQ(bubble_geometry(3840, 2160), (BubbleGeometry { 320, 48, 3840 - 368, 48 }));
    // At 240 rows the shares would be 52.8 and 7.2, but they are raised to 96 and 12, so x = 320 -
    // 96 - 12 = 212.
    EXPECT_EQ(bubble_geometry(320, 240), (BubbleGeometry { 96, 12, 212, 12 }));
}

TEST(MediaPresenter, CameraBubbleOverScreenWithMixedSound)
{
    TempDir dir;
    auto screen = dir / "screen.mp4";
    auto camera = dir / "camera.mp4";
    test::write_movie(screen, { .seconds = 10, .fps = 5, .colour = [](int) { return std::array<std::uint8_t, 3> { 0, 0, 255 }; }, .tone_hz = 440 });
    // The camera began a second earlier: red for that second, green after it. Portrait,
    // so only its centred square shows.
    test::write_movie(camera, { .width = 128, .height = 160, .seconds = 12, .fps = 5, .colour = [](int index) {
        return index < 5 ? std::array<std::uint8_t, 3> { 255, 0, 0 } : std::array<std::uint8_t, 3> { 0, 255, 0 }; }, .tone_hz = 880 });

    auto destination = dir / "out" / "presenter.mp4";
    // With a lead of 1 second, screen time 0 meets camera time 1, so the five red pictures (1
    // second at 5 per second) must not show. The camera is needed up to second 11 and lasts 12.
    ASSERT_EQ(flatten(screen, camera, destination, 320, 240, 1.0, true), written(destination));
    auto movie = test::decode_movie(destination);
    EXPECT_NEAR(movie.duration, 10, 0.05);
    // Both inputs have 5 frames per second, yet the result has 30: 300 over 10 seconds.
    EXPECT_NEAR(double(movie.frames.size()), 300, 1);
    EXPECT_EQ(movie.width, 320);
    EXPECT_EQ(movie.height, 240);
    // The bubble of 96 px sits 12 px from the right and bottom edges: centre (260, 180).
    for (std::size_t frame : { std::size_t(0), movie.frames.size() / 2, movie.frames.size() - 1 }) {
        EXPECT_TRUE(near(movie.pixel(frame, 260, 180), { 0, 255, 0 })) << frame;
        EXPECT_TRUE(near(movie.pixel(frame, 100, 100), { 0, 0, 255 })) << frame;
        EXPECT_TRUE(near(movie.pixel(frame, 260, 120), { 0, 0, 255 })) << frame; // above the bubble
        // The point lies 44 px left of and 44 px above the centre, about 62 px away, while the
        // radius is 48.
        EXPECT_TRUE(near(movie.pixel(frame, 216, 136), { 0, 0, 255 })) << frame; // the square's corner, outside the circle
    }
    ASSERT_TRUE(movie.has_audio);
    // The screen's tone is mixed in at 0.85 of its level, about 0.425, and the camera's at its
    // full 0.5.
    EXPECT_NEAR(test::tone_amplitude(movie.samples, movie.sample_rate, 440), 0.85 * 0.5, 0.06);
    EXPECT_NEAR(test::tone_amplitude(movie.samples, movie.sample_rate, 880), 0.5, 0.06);
    // The camera's 12 seconds of sound are cut to the length of the screen recording.
    EXPECT_NEAR(double(movie.samples.size()) / movie.sample_rate, 10, 0.1);

    // Without mixing, the camera's tone alone remains. The same destination is used again, so the
    // earlier movie is replaced.
    ASSERT_EQ(flatten(screen, camera, destination, 320, 240, 1.0, false), written(destination));
    movie = test::decode_movie(destination);
    ASSERT_TRUE(movie.has_audio);
    EXPECT_LT(test::tone_amplitude(movie.samples, movie.sample_rate, 440), 0.01);
    EXPECT_NEAR(test::tone_amplitude(movie.samples, movie.sample_rate, 880), 0.5, 0.06);
}

TEST(MediaPresenter, CameraEndingEarly)
{
    TempDir dir;
    auto screen = dir / "screen.mp4";
    auto camera = dir / "camera.mp4";
    test::write_movie(screen, { .seconds = 1, .fps = 10 });
    test::write_movie(camera, { .seconds = 1, .fps = 10, .colour = [](int) { return std::array<std::uint8_t, 3> { 255, 0, 0 }; } });
    auto destination = dir / "presenter.mp4";

    // Ending within a frame of the screen, the camera holds its last picture. Neither
    // movie has sound, so the result has none.
    ASSERT_EQ(flatten(screen, camera, destination, 320, 240, 0.02, true), written(destination));
    auto movie = test::decode_movie(destination);
    EXPECT_FALSE(movie.has_audio);
    EXPECT_TRUE(near(movie.pixel(movie.frames.size() - 1, 260, 180), { 255, 0, 0 }));

    // Now the camera has only 0.8 seconds left for a screen of 1 second, too large a gap to fill
    // with its last picture.
    EXPECT_EQ(flatten(screen, camera, destination, 320, 240, 0.2, true), (Answer { 20, R"({"error":"presenter compositor could not obtain source frames"})" }));

    auto sound_only = dir / "sound.mp4";
    test::write_movie(sound_only, { .seconds = 1, .video = false, .tone_hz = 440 });
    // The first run left a movie here; it is removed so that the last check shows the refused
    // request wrote nothing.
    std::filesystem::remove(destination);
    EXPECT_EQ(flatten(screen, sound_only, destination, 320, 240, 0, true), (Answer { 10, R"({"error":"presenter inputs must contain video"})" }));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

}
