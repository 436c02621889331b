/*
 * Unpacks the compressed image data of a PNG into rows of plain samples and holds the size
 * arithmetic for them. pass_layout gives the sub-image sizes and lay_out turns them into offsets
 * for the current format. decode calls lay_out itself, inflates into a buffer of exactly that size
 * and hands every non-empty pass to unfilter. Offsets depend on the format, so they must be laid
 * out again whenever it changes.
 */
#include "core/png_optimizer/raster.hpp"

#include <algorithm>
#include <libdeflate.h>
#include <memory>

namespace velmox_core::png_optimizer {

using velmox::fail;
using velmox::Result;

unsigned Format::channels() const
{
    switch (colour_type) {
    case Grey:
    case Indexed:
        return 1;
    case GreyAlpha:
        return 2;
    case Rgb:
        return 3;
    case Rgba:
        return 4;
    }
    return 1;
}

std::vector<Pass> pass_layout(std::uint32_t width, std::uint32_t height, bool interlaced)
{
    if (!interlaced)
        return { Pass { width, height, {} } };
    struct Step {
        std::uint32_t x0, y0, dx, dy;
    };
    constexpr Step steps[7] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    std::vector<Pass> passes;
    for (auto const& step : steps) {
        // Rounds up, so a partly covered grid cell still gives a pixel: with width 5 the third
        // pass (x0 0, dx 4) gets (5 + 3) / 4 = 2 columns. The comparison comes first because width
        // - x0 would wrap for an image too narrow to reach the pass.
        std::uint32_t const w = width > step.x0 ? (width - step.x0 + step.dx - 1) / step.dx : 0;
        std::uint32_t const h = height > step.y0 ? (height - step.y0 + step.dy - 1) / step.dy : 0;
        passes.push_back(Pass { w, h, {} });
    }
    return passes;
}

ByteBuffer ByteBuffer::clone() const
{
    ByteBuffer copy(m_size);
    std::copy(data(), data() + m_size, copy.data());
    return copy;
}

std::size_t Raster::lay_out()
{
    std::size_t offset = 0;
    for (auto& pass : passes) {
        pass.offset = offset;
        // An empty pass has no rows and so no filter bytes either; it takes up no space.
        if (!pass.empty())
            offset += std::size_t(pass.height) * stride(pass);
    }
    return offset;
}

Raster Raster::clone() const
{
    return Raster { format, interlaced, passes, data.clone() };
}

// Undoes the filters of one pass in place: each row needs only itself, already undone to
// its left, and the row above, already undone.
static Result<void> unfilter(Raster& raster, Pass const& pass)
{
    auto const length = raster.format.row_bytes(pass.width);
    auto const distance = raster.format.filter_distance();
    std::vector<std::uint8_t> const zero_row(length, 0);
    for (std::uint32_t y = 0; y < pass.height; ++y) {
        auto* row = raster.row(pass, y);
        auto const type = row[-1];
        // The row above the first counts as zeros. Each pass starts afresh, without the last row
        // of the pass before.
        auto const* up = y == 0 ? zero_row.data() : raster.row(pass, y - 1);
        switch (type) {
        case 0:
            break;
        case 1:
            for (std::size_t i = distance; i < length; ++i)
                row[i] = std::uint8_t(row[i] + row[i - distance]);
            break;
        case 2:
            for (std::size_t i = 0; i < length; ++i)
                row[i] = std::uint8_t(row[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < distance && i < length; ++i)
                row[i] = std::uint8_t(row[i] + up[i] / 2);
            for (std::size_t i = distance; i < length; ++i)
                row[i] = std::uint8_t(row[i] + (row[i - distance] + up[i]) / 2);
            break;
        case 4:
            // With left and upper-left both 0 the Paeth predictor comes out as the byte above, so
            // the first pixel adds that directly.
            for (std::size_t i = 0; i < distance && i < length; ++i)
                row[i] = std::uint8_t(row[i] + up[i]);
            for (std::size_t i = distance; i < length; ++i)
                row[i] = std::uint8_t(row[i] + paeth(row[i - distance], up[i], up[i - distance]));
            break;
        default:
            return fail("image data has an invalid filter type");
        }
    }
    return {};
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

Result<void> decode(std::span<std::uint8_t const> zlib_stream, Raster& raster)
{
    auto const expected = raster.lay_out();
    raster.data = ByteBuffer(expected);
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return fail("out of memory");
    std::size_t actual = 0;
    switch (libdeflate_zlib_decompress(decompressor.get(), zlib_stream.data(), zlib_stream.size(), raster.data.data(), expected, &actual)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return fail("image data is longer than the image");
    default:
        return fail("image data is not a valid zlib stream");
    }
    // Because the actual size is asked for, libdeflate reports success for a short stream too. The
    // shortfall must be caught here, before unfilter reads bytes that were never written.
    if (actual != expected)
        return fail("image data is truncated");
    for (auto const& pass : raster.passes) {
        if (!pass.empty())
            TRY(unfilter(raster, pass));
    }
    return {};
}

}
