#pragma once

#include "platform/error.hpp"
#include "platform/huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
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

// Bytes that are not zeroed when allocated. Screenshots run to tens of megabytes, and
// touching pages that are about to be overwritten costs as much as the work itself; large
// buffers take huge pages, which are faulted in 2 MiB at a time.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t size)
        : m_bytes(static_cast<std::uint8_t*>(velmox::platform::allocate_huge(size)), Release { size })
        , m_size(size)
    {
    }
    ByteBuffer clone() const;
    std::uint8_t* data() { return m_bytes.get(); }
    std::uint8_t const* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    void shrink(std::size_t size) { m_size = std::min(m_size, size); }
    std::span<std::uint8_t const> bytes() const { return { m_bytes.get(), m_size }; }

private:
    struct Release {
        std::size_t allocated;
        void operator()(std::uint8_t* block) const { velmox::platform::free_huge(block, allocated); }
    };
    std::unique_ptr<std::uint8_t[], Release> m_bytes;
    std::size_t m_size = 0;
};

// One sub-image: the whole image, or one Adam7 pass of an interlaced one.
struct Pass {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t offset = 0; // of its first row in Raster::data
    bool empty() const { return width == 0 || height == 0; }
};

// The decoded image in the layout IDAT compresses: every row of every non-empty pass
// after one filter-type byte. The pixel bytes hold the unfiltered samples; the filter
// bytes are set only when the rows are written out unfiltered.
struct Raster {
    Format format;
    bool interlaced = false;
    std::vector<Pass> passes; // 1, or 7 when interlaced
    ByteBuffer data;

    std::size_t stride(Pass const& pass) const { return 1 + format.row_bytes(pass.width); }
    // The pixel bytes of row `y` of `pass` (after its filter byte).
    std::uint8_t* row(Pass const& pass, std::uint32_t y) { return data.data() + pass.offset + y * stride(pass) + 1; }
    std::uint8_t const* row(Pass const& pass, std::uint32_t y) const { return data.data() + pass.offset + y * stride(pass) + 1; }
    // Sets the pass offsets for the current format and returns the total size.
    std::size_t lay_out();
    Raster clone() const;
};

// The Paeth predictor: of left, up and upper-left, the one nearest to left + up - upper-left.
inline std::uint8_t paeth(int a, int b, int c)
{
    int const p = a + b - c;
    int const pa = p > a ? p - a : a - p;
    int const pb = p > b ? p - b : b - p;
    int const pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    if (pb <= pc)
        return std::uint8_t(b);
    return std::uint8_t(c);
}

// The sub-image sizes of an image (one, or the seven Adam7 passes).
std::vector<Pass> pass_layout(std::uint32_t width, std::uint32_t height, bool interlaced);

// Inflates the concatenated IDAT data and undoes the row filters in place. `raster` comes
// with its format and pass layout (laid out); its data is filled in.
velmox::Result<void> decode(std::span<std::uint8_t const> zlib_stream, Raster& raster);

}
