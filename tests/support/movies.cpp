/*
 * Supplies frame sizes that strain video code, odd and tiny ones among them, and has ffmpeg encode
 * a short test pattern at a given size.
 */
#include "support/movies.hpp"

#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox::test {

std::span<MovieSize const> awkward_movie_sizes()
{
    static constexpr MovieSize sizes[] = {
        { 300, 200 },
        { 301, 201 },
        { 200, 100 },
        { 642, 482 },
        { 1366, 768 },
        { 1, 1 },
        { 2, 2 },
    };
    return sizes;
}

std::filesystem::path encode_test_movie(std::filesystem::path const& path, MovieSize size)
{
    // libx264 refuses odd dimensions with yuv420p, whose chroma planes are halved both ways;
    // 301x201 therefore goes to mpeg4.
    bool const even = size.width % 2 == 0 && size.height % 2 == 0;
    auto const result = run_process({ "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
        fmt::format("testsrc=size={}x{}:rate=10:duration=1.5", size.width, size.height), "-c:v", even ? "libx264" : "mpeg4",
        "-pix_fmt", "yuv420p", path.string() });
    EXPECT_EQ(result.status, 0) << fmt::format("{}x{}: {}", size.width, size.height, result.err);
    return path;
}

}
