#pragma once

#include "core/image.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <vector>

namespace velmox_core::capture::scrolling {

// The pixels of one captured viewport, with the layout the stitcher compares and copies by.
struct ScrollFrame {
    std::vector<std::uint8_t> pixels; // exactly height * bytes_per_row bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_component = 0;
    std::uint32_t bits_per_pixel = 0;
    std::uint64_t bytes_per_row = 0;

    std::uint32_t bytes_per_pixel() const { return bits_per_pixel / 8; }
    std::uint8_t const* pixel(std::uint64_t x, std::uint64_t y) const { return pixels.data() + y * bytes_per_row + x * bytes_per_pixel(); }
    // Frames of one capture must agree on all of these to be compared and stacked.
    bool same_layout(ScrollFrame const& other) const
    {
        return width == other.width && height == other.height && bits_per_component == other.bits_per_component
            && bits_per_pixel == other.bits_per_pixel && bytes_per_row == other.bytes_per_row;
    }
};

// Takes over a captured viewport's pixels. Fails on an empty image, a layout the
// comparison cannot read, or a pixel buffer shorter than the image claims.
velmox::Result<ScrollFrame> read_frame_pixels(Image image);

}
