#include "gif_file.hpp"
#include "media/gif_writer.hpp"
#include "support/support.hpp"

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

}
