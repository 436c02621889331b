#include "core/encode/png.hpp"

#include "core/png_optimizer/chunks.hpp"
#include "core/png_optimizer/filter.hpp"
#include "core/png_optimizer/optimizer.hpp"
#include "core/png_optimizer/raster.hpp"
#include "core/png_optimizer/zlib_stream.hpp"
#include "platform/parallel.hpp"

#include <algorithm>
#include <array>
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
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // All alpha bytes of a row at once, which the compiler turns into vector code.
        std::uint8_t alpha = 255;
        auto const* row = image.row(y).data();
        for (std::size_t i = 3; i < image.stride(); i += 4)
            alpha &= row[i];
        if (alpha != 255)
            return false;
    }
    return true;
}

// Threads that compress at once: one per this many bytes of pixels, up to four. Each costs
// about ten milliseconds of processor time to start with its compressor's tables and buffers
// (fresh memory is dear, on a virtual machine most of all), so a full HD screen is compressed
// on the calling thread alone, and only larger screens are worth more.
static constexpr std::size_t bytes_per_thread = std::size_t(16) << 20;
static constexpr std::size_t max_threads = 4;

// The byte stream IDAT compresses, each row after its filter type, made a piece of rows at
// a time as the piece is compressed, so that the filtered image never exists whole. Rows are
// filtered straight from the image, an opaque row first turned into RGB samples in a small
// buffer that stays in the cache. Each row takes the filter whose output has the smallest
// signed sum: on a rendered page (text, gradients, a photo) that is a sixth smaller than
// leaving rows unfiltered, and a row that repeats the one above becomes zeros, which large
// single-colour areas are made of.
static Result<void> append_compressed_rows(Image const& image, png::Format format, std::vector<std::uint8_t>& out)
{
    auto const length = format.row_bytes(image.width);
    auto const stride = length + 1;
    auto const distance = format.filter_distance();
    auto const rows_per_piece = std::uint32_t(std::clamp<std::size_t>(png::default_piece_size / stride, 1, image.height));
    auto const count = (image.height + rows_per_piece - 1) / rows_per_piece;
    bool const rgb = format.colour_type != png::Rgba;
    auto const piece_bytes = std::size_t(rows_per_piece) * stride;
    png::PieceSource const source {
        .count = count,
        // The piece, then two rows of RGB samples and a row of zeros above the first.
        .scratch_bytes = piece_bytes + 3 * length,
        .piece = [&](std::size_t index, std::uint8_t* scratch) -> std::span<std::uint8_t const> {
            auto* const rows = scratch + piece_bytes;
            auto* const zeros = rows + 2 * length;
            // Row `y` in PNG samples: the image's own row when it keeps its alpha.
            auto const samples = [&](std::uint32_t y) -> std::uint8_t const* {
                auto const* source = image.row(y).data();
                if (!rgb)
                    return source;
                auto* const target = rows + (y % 2) * length;
                for (std::uint32_t x = 0; x < image.width; ++x)
                    std::memcpy(target + 3 * x, source + 4 * x, 3);
                return target;
            };
            auto const begin = std::uint32_t(index) * rows_per_piece;
            auto const end = std::min(image.height, begin + rows_per_piece);
            std::uint8_t const* up = zeros;
            if (begin == 0)
                std::memset(zeros, 0, length);
            else
                up = samples(begin - 1);
            for (auto y = begin; y < end; ++y) {
                auto const* row = samples(y);
                png::filter_row_min_sum(row, up, length, distance, scratch + std::size_t(y - begin) * stride);
                up = row;
            }
            return { scratch, std::size_t(end - begin) * stride };
        },
    };
    auto const threads = std::clamp<std::size_t>(image.pixels.size() / bytes_per_thread, 1, std::min({ max_threads, velmox::platform::processor_count(), std::size_t(count) }));
    return png::append_zlib_stream(deflate_level, source, threads, out);
}

Result<std::vector<std::uint8_t>> encode_png(Image const& image)
{
    if (image.empty())
        return fail("image is empty");
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail(fmt::format("image of {}x{} pixels holds {} bytes", image.width, image.height, image.pixels.size()));

    png::Format const format { is_opaque(image) ? png::Rgb : png::Rgba, 8 };
    std::vector<std::uint8_t> out;
    png::append(out, png::signature);
    std::vector<std::uint8_t> header;
    png::append_u32(header, image.width);
    png::append_u32(header, image.height);
    header.insert(header.end(), { 8, format.colour_type, 0, 0, 0 });
    png::write_chunk(out, "IHDR", header);
    // The stream is compressed into its place after an IDAT chunk's length and type, which
    // are filled in after it; a chunk holds at most 2^31 - 1 bytes, so a longer stream moves
    // into several.
    auto const idat_start = out.size();
    out.resize(idat_start + 8);
    TRY(append_compressed_rows(image, format, out));
    auto const stream_size = out.size() - idat_start - 8;
    constexpr std::size_t max_chunk = 0x7fffffff;
    if (stream_size <= max_chunk) {
        png::finish_chunk(out, idat_start, "IDAT");
    } else {
        std::vector<std::uint8_t> const stream(out.begin() + std::ptrdiff_t(idat_start + 8), out.end());
        out.resize(idat_start);
        for (std::size_t offset = 0; offset < stream.size(); offset += max_chunk)
            png::write_chunk(out, "IDAT", std::span(stream).subspan(offset, std::min(max_chunk, stream.size() - offset)));
    }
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
