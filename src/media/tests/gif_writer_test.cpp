#include "gif_file.hpp"
#include "media/gif_writer.hpp"
#include "support/support.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace velmox_media;
using velmox::test::TempDir;

namespace {

// A frame of one opaque colour, in the ARGB32 words the renderer produces.
std::vector<std::uint32_t> solid(std::uint32_t rgb, int pixels)
{
    return std::vector<std::uint32_t>(std::size_t(pixels), 0xff000000u | rgb);
}

TEST(MediaGifWriter, LaterColoursTheSharedPaletteLacksStayTrue)
{
    TempDir dir;
    auto path = dir / "palettes.gif";
    constexpr int side = 16;
    auto writer = GifWriter::create(path, { side, side }, 0, 10);
    ASSERT_TRUE(writer);
    // Greys first, so the shared palette holds nothing else; then pure colours, and a
    // frame that only changes its top half.
    std::vector<std::vector<std::uint32_t>> frames;
    for (std::uint32_t i = 0; i < 70; ++i)
        frames.push_back(solid(i % 50 * 0x050505u, side * side));
    frames.push_back(solid(0xff0000, side * side));
    frames.push_back(solid(0x00ff00, side * side));
    auto half = solid(0x0000ff, side * side);
    std::fill_n(half.begin() + side * side / 2, side * side / 2, 0xff00ff00u);
    frames.push_back(half);
    for (auto const& frame : frames)
        ASSERT_TRUE(writer->add_frame(reinterpret_cast<std::uint8_t const*>(frame.data()), side * 4));
    ASSERT_TRUE(writer->finish());

    auto decoded = test::decode_gif_frames(path);
    ASSERT_EQ(decoded.size(), frames.size());
    auto rgb = [](velmox_core::Image const& image, std::uint32_t x, std::uint32_t y) {
        auto const* p = image.pixel(x, y);
        return std::array<int, 3> { p[0], p[1], p[2] };
    };
    EXPECT_EQ(rgb(decoded[10], 3, 3), (std::array<int, 3> { 50, 50, 50 }));
    EXPECT_EQ(rgb(decoded[66], 3, 3), (std::array<int, 3> { 80, 80, 80 }));
    EXPECT_EQ(rgb(decoded[70], 3, 3), (std::array<int, 3> { 255, 0, 0 }));
    EXPECT_EQ(rgb(decoded[71], 3, 3), (std::array<int, 3> { 0, 255, 0 }));
    // The unchanged bottom half shows through from the frame before.
    EXPECT_EQ(rgb(decoded[72], 3, 3), (std::array<int, 3> { 0, 0, 255 }));
    EXPECT_EQ(rgb(decoded[72], 3, 12), (std::array<int, 3> { 0, 255, 0 }));
}

// Writes a GIF of a gradient sliding under a moving square to the path in
// VELMOX_TEST_GIF_OUT; a test of its own that the test below runs in child processes.
// Run by WorkersThatSleepMakeTheSameBytes in a child of its own.
TEST(MediaGifWriter, DISABLED_WritesTheGradientChildGif)
{
    char const* out = std::getenv("VELMOX_TEST_GIF_OUT");
    ASSERT_NE(out, nullptr);
    constexpr int side = 256;
    auto writer = GifWriter::create(out, { side, side }, 0, 7);
    ASSERT_TRUE(writer);
    std::vector<std::uint32_t> frame(side * side);
    for (int index = 0; index < 6; ++index) {
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Thousands of colours, so that the quantiser works in parallel.
                auto const r = std::uint32_t((x + index * 9) % 256);
                auto const g = std::uint32_t(y);
                auto const b = std::uint32_t((x * y / 64 + index * 31) % 256);
                bool const square = std::abs(x - 20 - index * 4) < 12 && std::abs(y - 80) < 12;
                frame[std::size_t(y) * side + x] = 0xff000000u | (square ? 0x202020u : (r << 16 | g << 8 | b));
            }
        }
        ASSERT_TRUE(writer->add_frame(reinterpret_cast<std::uint8_t const*>(frame.data()), side * 4));
    }
    ASSERT_TRUE(writer->finish());
}

// The executable makes libgomp's workers sleep as soon as they wait, where by default they
// spin; that must change only the processor time, never a byte of the GIF. Two workers keep
// the spinning child's cost small on a shared machine.
TEST(MediaGifWriter, WorkersThatSleepMakeTheSameBytes)
{
    TempDir dir;
    auto const self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto const write = [&](std::string const& name, std::optional<std::string> policy, std::optional<std::string> spin) {
        auto const path = dir / name;
        auto const result = velmox::test::run_process({ self, "--gtest_filter=MediaGifWriter.DISABLED_WritesTheGradientChildGif", "--gtest_also_run_disabled_tests" },
            { .environment = { { "VELMOX_TEST_GIF_OUT", path.string() }, { "OMP_NUM_THREADS", "2" }, { "OMP_WAIT_POLICY", policy },
                  { "GOMP_SPINCOUNT", spin } } });
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return velmox::test::read_file(path);
    };
    auto const spinning = write("spinning.gif", std::nullopt, std::nullopt);
    auto const sleeping = write("sleeping.gif", "PASSIVE", "0");
    ASSERT_FALSE(spinning.empty());
    EXPECT_TRUE(spinning == sleeping) << "the GIFs differ: " << spinning.size() << " and " << sleeping.size() << " bytes";
}

}
