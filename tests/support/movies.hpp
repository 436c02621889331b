#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// Movies made by the ffmpeg tool for everything that turns a movie into a picture.
namespace velmox::test {

struct MovieSize {
    std::uint32_t width;
    std::uint32_t height;
};

// Sizes whose rows are not a whole number of the scaler's vectors (300, 642, 1366 pixels),
// odd sizes, and the smallest pictures there are: each once wrote past the end of a
// picture sized exactly for its pixels.
std::span<MovieSize const> awkward_movie_sizes();

// A 1.5 s test pattern at 10 frames a second of `size`, written at `path`: H.264 as the
// recorder writes it where both sides are even, MPEG-4 part 2 (which takes odd sizes) else.
// Fails the running test when ffmpeg fails.
std::filesystem::path encode_test_movie(std::filesystem::path const& path, MovieSize size);

}
