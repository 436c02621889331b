#include "core/encode/png.hpp"

#include "core/png_optimizer/chunks.hpp"
#include "core/png_optimizer/filter.hpp"
#include "core/png_optimizer/optimizer.hpp"
#include "core/png_optimizer/raster.hpp"
#include "core/png_optimizer/zlib_stream.hpp"
#include "platform/parallel.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fmt/format.h>

namespace velmox_core::encode {

using velmox::fail;
using velmox::Result;
namespace png = png_optimizer;

// libdeflate's level for captures: past it, a screenshot shrinks by a few percent for twice
// the time or more.
static constexpr int deflate_level = 6;

static bool is_opaque(Image const& image)
{
    std::atomic<bool> opaque = true;
    velmox::platform::in_row_bands(int(image.height), image.pixels.size(), [&](int begin, int end) {
        for (std::size_t i = std::size_t(begin) * image.stride() + 3; i < std::size_t(end) * image.stride() && opaque.load(std::memory_order_relaxed); i += 4) {
            if (image.pixels[i] != 255)
                opaque = false;
        }
    });
    return opaque;
}

// The rows in the layout IDAT compresses, each after its filter byte (left unset).
static png::Raster raster_of(Image const& image)
{
    png::Raster raster;
    raster.format = png::Format { is_opaque(image) ? png::Rgb : png::Rgba, 8 };
    raster.passes = png::pass_layout(image.width, image.height, false);
    raster.data = png::ByteBuffer(raster.lay_out());
    auto const& pass = raster.passes.front();
    velmox::platform::in_row_bands(int(image.height), image.pixels.size(), [&](int begin, int end) {
        for (auto y = std::uint32_t(begin); y < std::uint32_t(end); ++y) {
            auto const* source = image.row(y).data();
            auto* target = raster.row(pass, y);
            if (raster.format.colour_type == png::Rgba) {
                std::memcpy(target, source, image.stride());
                continue;
            }
            for (std::uint32_t x = 0; x < image.width; ++x, source += 4, target += 3)
                std::memcpy(target, source, 3);
        }
    });
    return raster;
}

Result<std::vector<std::uint8_t>> encode_png(Image const& image)
{
    if (image.empty())
        return fail("image is empty");
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail(fmt::format("image of {}x{} pixels holds {} bytes", image.width, image.height, image.pixels.size()));

    auto raster = raster_of(image);
    // Each row takes the filter whose output has the smallest signed sum. On a rendered page
    // (text, gradients, a photo) that is a sixth smaller than leaving rows unfiltered, and a
    // row that repeats the one above becomes zeros, which large single-colour areas are made of.
    png::ByteBuffer filtered(raster.data.size());
    png::filter(raster, png::FilterStrategy::MinSum, nullptr, filtered);
    auto const idat = TRY(png::zlib_compress(deflate_level, filtered.bytes()));

    std::vector<std::uint8_t> out;
    out.reserve(idat.size() + 64);
    png::append(out, png::signature);
    std::vector<std::uint8_t> header;
    png::append_u32(header, image.width);
    png::append_u32(header, image.height);
    header.insert(header.end(), { 8, raster.format.colour_type, 0, 0, 0 });
    png::write_chunk(out, "IHDR", header);
    // A chunk holds at most 2^31 - 1 bytes.
    constexpr std::size_t max_chunk = 0x7fffffff;
    auto const data = idat.bytes();
    for (std::size_t offset = 0; offset < data.size(); offset += max_chunk)
        png::write_chunk(out, "IDAT", data.subspan(offset, std::min(max_chunk, data.size() - offset)));
    png::write_chunk(out, "IEND", {});
    return out;
}

Result<Image> decode_png(std::span<std::uint8_t const> bytes)
{
    Image image;
    auto pixels = png::decode_rgba8(bytes, image.width, image.height);
    if (!pixels)
        return fail("could not decode PNG", std::move(pixels).error());
    image.pixels = std::move(*pixels);
    return image;
}

}
