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
#include <vector>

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
        for (auto y = std::uint32_t(begin); y < std::uint32_t(end) && opaque.load(std::memory_order_relaxed); ++y) {
            // All alpha bytes of a row at once, which the compiler turns into vector code.
            std::uint8_t alpha = 255;
            auto const* row = image.row(y).data();
            for (std::size_t i = 3; i < image.stride(); i += 4)
                alpha &= row[i];
            if (alpha != 255)
                opaque = false;
        }
    });
    return opaque;
}

// Rows a thread takes at a time.
static constexpr std::uint32_t band_rows = 32;

// The byte stream IDAT compresses: each row after its filter type. Rows are filtered straight
// from the image, an opaque row first turned into RGB samples in a small buffer that stays in
// the cache, so that no copy of the whole image is made. Each row takes the filter whose
// output has the smallest signed sum: on a rendered page (text, gradients, a photo) that is a
// sixth smaller than leaving rows unfiltered, and a row that repeats the one above becomes
// zeros, which large single-colour areas are made of.
static png::ByteBuffer filtered_rows(Image const& image, png::Format format)
{
    auto const length = format.row_bytes(image.width);
    auto const stride = length + 1;
    auto const distance = format.filter_distance();
    png::ByteBuffer out(stride * image.height);
    auto const bands = (image.height + band_rows - 1) / band_rows;
    std::atomic<std::uint32_t> next = 0;
    auto const work = [&] {
        std::vector<std::uint8_t> rows(format.colour_type == png::Rgba ? 0 : 2 * length);
        std::vector<std::uint8_t> const zeros(length, 0);
        // Row `y` in PNG samples: the image's own row when it keeps its alpha.
        auto const samples = [&](std::uint32_t y) -> std::uint8_t const* {
            auto const* source = image.row(y).data();
            if (format.colour_type == png::Rgba)
                return source;
            auto* target = rows.data() + (y % 2) * length;
            for (std::uint32_t x = 0; x < image.width; ++x, source += 4, target += 3)
                std::memcpy(target, source, 3);
            return rows.data() + (y % 2) * length;
        };
        for (std::uint32_t band; (band = next++) < bands;) {
            auto const begin = band * band_rows;
            auto const end = std::min(image.height, begin + band_rows);
            auto const* up = begin == 0 ? zeros.data() : samples(begin - 1);
            for (auto y = begin; y < end; ++y) {
                auto const* row = samples(y);
                png::filter_row_min_sum(row, up, length, distance, out.data() + std::size_t(y) * stride);
                up = row;
            }
        }
    };
    auto const threads = std::min<std::size_t>({ bands, velmox::platform::processor_count(), std::max<std::size_t>(1, out.size() >> 20) });
    velmox::platform::run_in_parallel(threads, work);
    return out;
}

Result<std::vector<std::uint8_t>> encode_png(Image const& image)
{
    if (image.empty())
        return fail("image is empty");
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail(fmt::format("image of {}x{} pixels holds {} bytes", image.width, image.height, image.pixels.size()));

    png::Format const format { is_opaque(image) ? png::Rgb : png::Rgba, 8 };
    auto const filtered = filtered_rows(image, format);
    auto const idat = TRY(png::zlib_compress(deflate_level, filtered.bytes()));

    std::vector<std::uint8_t> out;
    out.reserve(idat.size() + 64);
    png::append(out, png::signature);
    std::vector<std::uint8_t> header;
    png::append_u32(header, image.width);
    png::append_u32(header, image.height);
    header.insert(header.end(), { 8, format.colour_type, 0, 0, 0 });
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
