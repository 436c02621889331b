#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core::png_optimizer {

enum ColourType : std::uint8_t {
    Grey = 0,
    Rgb = 2,
    Indexed = 3,
    GreyAlpha = 4,
    Rgba = 6,
};

struct Format {
    std::uint8_t colour_type = Rgb;
    std::uint8_t bit_depth = 8;

    unsigned channels() const;
    unsigned bits_per_pixel() const { return channels() * bit_depth; }
    std::size_t row_bytes(std::uint32_t width) const { return (std::size_t(width) * bits_per_pixel() + 7) / 8; }
    // The distance to the byte a filter compares with: one pixel, at least one byte.
    unsigned filter_distance() const { return bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8; }
    bool operator==(Format const&) const = default;
};

// One sub-image: the whole image, or one Adam7 pass of an interlaced one. Rows are
// unfiltered and packed; a pass without pixels holds no rows.
struct Pass {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows;
};

struct Raster {
    Format format;
    bool interlaced = false;
    std::vector<Pass> passes; // 1, or 7 when interlaced
};

// The sub-image sizes of an image (one, or the seven Adam7 passes).
std::vector<Pass> pass_layout(std::uint32_t width, std::uint32_t height, bool interlaced);

// Bytes of the filtered image data: every non-empty pass, each row with its filter byte.
std::size_t filtered_size(Format format, std::span<Pass const> passes);

// Inflates the concatenated IDAT data and undoes the row filters. `raster` comes with its
// format and pass layout; its rows are filled in.
velmox::Result<void> decode(std::span<std::uint8_t const> zlib_stream, Raster& raster);

}
