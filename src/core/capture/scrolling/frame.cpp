/*
 * Checks an image's dimensions and buffer length, then moves its pixels into a scroll frame with a
 * matching row layout. A frame it returns holds exactly height times bytes_per_row bytes.
 */
#include "core/capture/scrolling/frame.hpp"

#include <fmt/format.h>
#include <limits>

namespace velmox_core::capture::scrolling {

velmox::Result<ScrollFrame> read_frame_pixels(Image image)
{
    // Image is always 8-bit RGBA with packed rows.
    constexpr std::uint32_t bits_per_component = 8;
    constexpr std::uint32_t bits_per_pixel = 32;
    // Rejecting a zero height here also keeps the division in the overflow test defined.
    if (image.width == 0 || image.height == 0 || bits_per_pixel < 24 || bits_per_pixel % 8 != 0)
        return velmox::fail(fmt::format("scrolling capture received an unsupported {}×{} image with {} bits per pixel", image.width, image.height, bits_per_pixel));

    std::uint64_t bytes_per_row = std::uint64_t(image.width) * (bits_per_pixel / 8);
    // Dividing the limit tests the product without computing it. A 1920×1080 image has 7680 bytes
    // per row and needs 8294400 bytes.
    if (bytes_per_row > std::numeric_limits<std::uint64_t>::max() / image.height)
        return velmox::fail("scrolling capture frame size overflow");
    std::uint64_t expected = bytes_per_row * image.height;
    if (image.pixels.size() < expected)
        return velmox::fail(fmt::format("scrolling capture frame is truncated: expected {} bytes, received {}", expected, image.pixels.size()));
    // The buffer is at least this long by now, so this only trims surplus bytes.
    image.pixels.resize(expected);

    return ScrollFrame {
        .pixels = std::move(image.pixels),
        .width = image.width,
        .height = image.height,
        .bits_per_component = bits_per_component,
        .bits_per_pixel = bits_per_pixel,
        .bytes_per_row = bytes_per_row,
    };
}

}
