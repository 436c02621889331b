#pragma once

#include <filesystem>
#include <optional>

// Test movies made in code: every frame shows its own index as a grid of black and
// white blocks, over a steady tone.
namespace velmox_media::test {

inline constexpr int coded_width = 160;
inline constexpr int coded_height = 96;

struct FixtureOptions {
    double seconds = 10;
    bool tone = true;
    int width = coded_width;
    int height = coded_height;
};

// Writes the movie at 30 frames per second; aborts the test run on failure.
void write_frame_coded_movie(std::filesystem::path const& path, FixtureOptions const& options = {});

// Copies a movie, marking its picture to be shown turned clockwise by `degrees`, as a
// phone or a rotated screen records it.
void write_rotated_copy(std::filesystem::path const& source, std::filesystem::path const& destination, int degrees);

// The index a frame-coded picture shows, read from ARGB32 pixels of the coded size;
// none when a block is neither clearly black nor clearly white.
std::optional<int> read_frame_index(unsigned char const* pixels, int stride);

// The length of the movie's sound in seconds (0 when it has none).
double audio_seconds(std::filesystem::path const& path);

}
