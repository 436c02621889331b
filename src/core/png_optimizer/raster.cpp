#include "core/png_optimizer/raster.hpp"

#include <cstdlib>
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
        std::uint32_t const w = width > step.x0 ? (width - step.x0 + step.dx - 1) / step.dx : 0;
        std::uint32_t const h = height > step.y0 ? (height - step.y0 + step.dy - 1) / step.dy : 0;
        passes.push_back(Pass { w, h, {} });
    }
    return passes;
}

std::size_t filtered_size(Format format, std::span<Pass const> passes)
{
    std::size_t size = 0;
    for (auto const& pass : passes) {
        if (pass.width != 0 && pass.height != 0)
            size += std::size_t(pass.height) * (1 + format.row_bytes(pass.width));
    }
    return size;
}

static std::uint8_t paeth(int a, int b, int c)
{
    int const p = a + b - c;
    int const pa = std::abs(p - a);
    int const pb = std::abs(p - b);
    int const pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    if (pb <= pc)
        return std::uint8_t(b);
    return std::uint8_t(c);
}

static Result<void> unfilter(std::uint8_t const* filtered, Format format, Pass& pass)
{
    auto const row_bytes = format.row_bytes(pass.width);
    auto const distance = format.filter_distance();
    pass.rows.resize(std::size_t(pass.height) * row_bytes);
    std::vector<std::uint8_t> const zero_row(row_bytes, 0);
    for (std::uint32_t y = 0; y < pass.height; ++y) {
        auto const type = filtered[0];
        auto const* in = filtered + 1;
        auto* out = pass.rows.data() + std::size_t(y) * row_bytes;
        auto const* up = y == 0 ? zero_row.data() : out - row_bytes;
        filtered += 1 + row_bytes;
        switch (type) {
        case 0:
            std::copy(in, in + row_bytes, out);
            break;
        case 1:
            for (std::size_t i = 0; i < row_bytes; ++i)
                out[i] = std::uint8_t(in[i] + (i >= distance ? out[i - distance] : 0));
            break;
        case 2:
            for (std::size_t i = 0; i < row_bytes; ++i)
                out[i] = std::uint8_t(in[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < row_bytes; ++i)
                out[i] = std::uint8_t(in[i] + ((i >= distance ? out[i - distance] : 0) + up[i]) / 2);
            break;
        case 4:
            for (std::size_t i = 0; i < row_bytes; ++i) {
                int const a = i >= distance ? out[i - distance] : 0;
                int const c = i >= distance ? up[i - distance] : 0;
                out[i] = std::uint8_t(in[i] + paeth(a, up[i], c));
            }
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
    auto const expected = filtered_size(raster.format, raster.passes);
    std::vector<std::uint8_t> filtered(expected);
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor)
        return fail("out of memory");
    std::size_t actual = 0;
    switch (libdeflate_zlib_decompress(decompressor.get(), zlib_stream.data(), zlib_stream.size(), filtered.data(), filtered.size(), &actual)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return fail("image data is longer than the image");
    default:
        return fail("image data is not a valid zlib stream");
    }
    if (actual != expected)
        return fail("image data is truncated");

    auto const* cursor = filtered.data();
    for (auto& pass : raster.passes) {
        if (pass.width == 0 || pass.height == 0)
            continue;
        TRY(unfilter(cursor, raster.format, pass));
        cursor += std::size_t(pass.height) * (1 + raster.format.row_bytes(pass.width));
    }
    return {};
}

}
