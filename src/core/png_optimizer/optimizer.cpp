#include "core/png_optimizer/optimizer.hpp"

#include "core/png_optimizer/chunks.hpp"
#include "core/png_optimizer/filter.hpp"
#include "core/png_optimizer/raster.hpp"
#include "core/png_optimizer/reduce.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <memory>
#include <optional>
#include <spng.h>

namespace velmox_core::png_optimizer {

using velmox::fail;
using velmox::Result;

namespace {

// A crafted header can announce an enormous image in a few bytes; decoding stops here.
constexpr std::size_t max_filtered_bytes = std::size_t(1) << 31;

struct SpngDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// libspng checks the header and every chunk before the image data: field ranges,
// the combinations of colour type and depth, chunk order and the ancillary chunks'
// own rules.
Result<spng_ihdr> read_header(std::span<std::uint8_t const> png)
{
    std::unique_ptr<spng_ctx, SpngDeleter> context(spng_ctx_new(0));
    if (!context)
        return fail("out of memory");
    if (auto const error = spng_set_png_buffer(context.get(), png.data(), png.size()))
        return fail(spng_strerror(error));
    spng_ihdr header {};
    if (auto const error = spng_get_ihdr(context.get(), &header))
        return fail(spng_strerror(error));
    return header;
}

struct Plan {
    std::vector<FilterStrategy> strategies; // empty: one chosen from the image's format
    int trial_level;                        // libdeflate level that ranks the strategies
    int final_level;
    bool try_unreduced;
};

Plan plan_for(std::uint8_t level)
{
    using enum FilterStrategy;
    std::vector<FilterStrategy> const all { None, Sub, Up, Average, Paeth, MinSum, Entropy, Bigrams };
    switch (level) {
    case 0:
        return { {}, 0, 5, false };
    case 1:
        return { {}, 0, 9, false };
    case 2:
        return { { None, MinSum, Bigrams }, 4, 10, false };
    case 3:
        return { all, 6, 12, false };
    case 4:
        return { all, 12, 12, false };
    case 5: {
        auto strategies = all;
        strategies.push_back(Brute);
        return { strategies, 12, 12, false };
    }
    default: {
        auto strategies = all;
        strategies.push_back(Brute);
        return { strategies, 12, 12, true };
    }
    }
}

// Palettes and packed pixels have no byte structure that prediction could use; the
// rest usually gains from choosing per row.
FilterStrategy natural_strategy(Format format)
{
    return format.colour_type == Indexed || format.bit_depth < 8 ? FilterStrategy::None : FilterStrategy::MinSum;
}

Result<Compressor> make_compressor(int level)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        return fail("out of memory");
    return compressor;
}

Result<std::vector<std::uint8_t>> zlib_compress(libdeflate_compressor* compressor, std::span<std::uint8_t const> data)
{
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
    auto const size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    if (size == 0)
        return fail("could not compress the image data");
    out.resize(size);
    return out;
}

struct Encoded {
    std::size_t candidate = 0;
    std::vector<std::uint8_t> filtered;
    std::optional<std::vector<std::uint8_t>> compressed; // at the final level, when the trial ran at it
    std::size_t trial_size = SIZE_MAX;
};

std::vector<std::uint8_t> assemble(std::span<Chunk const> chunks, Reduced const& reduced, std::span<std::uint8_t const> idat, std::size_t size_hint)
{
    std::vector<std::uint8_t> out;
    out.reserve(size_hint);
    append(out, signature);
    bool idat_written = false;
    for (auto const& chunk : chunks) {
        if (chunk.is("IHDR")) {
            std::array<std::uint8_t, 13> header;
            std::copy(chunk.data.begin(), chunk.data.end(), header.begin());
            header[8] = reduced.raster.format.bit_depth;
            header[9] = reduced.raster.format.colour_type;
            write_chunk(out, "IHDR", header);
            continue;
        }
        if (!chunk.is("IDAT")) {
            append(out, chunk.whole);
            continue;
        }
        if (idat_written)
            continue;
        idat_written = true;
        if (!reduced.palette.empty()) {
            write_chunk(out, "PLTE", reduced.palette);
            if (!reduced.transparency.empty())
                write_chunk(out, "tRNS", reduced.transparency);
        }
        // One IDAT saves 12 bytes per split; a chunk holds at most 2^31 - 1 bytes.
        constexpr std::size_t max_chunk = 0x7fffffff;
        for (std::size_t offset = 0; offset < idat.size(); offset += max_chunk)
            write_chunk(out, "IDAT", idat.subspan(offset, std::min(max_chunk, idat.size() - offset)));
    }
    return out;
}

}

Result<std::vector<std::uint8_t>> optimize(std::span<std::uint8_t const> png, std::uint8_t level)
{
    if (level > max_level)
        return fail(fmt::format("level {} is above the highest level {}", level, max_level));
    auto const chunks = TRY(read_chunks(png));
    auto const header = TRY(read_header(png));

    Raster raster;
    raster.format = Format { header.color_type, header.bit_depth };
    raster.interlaced = header.interlace_method != 0;
    raster.passes = pass_layout(header.width, header.height, raster.interlaced);
    if (filtered_size(raster.format, raster.passes) > max_filtered_bytes)
        return fail(fmt::format("image of {}x{} pixels is too large to optimize", header.width, header.height));

    std::vector<std::uint8_t> joined;
    std::span<std::uint8_t const> stream;
    for (auto const& chunk : chunks) {
        if (!chunk.is("IDAT"))
            continue;
        if (stream.empty() && joined.empty()) {
            stream = chunk.data;
            continue;
        }
        if (joined.empty())
            joined.assign(stream.begin(), stream.end());
        joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
        stream = joined;
    }
    TRY(decode(stream, raster));
    joined = {};

    auto const plan = plan_for(level);
    std::vector<Reduced> candidates;
    if (plan.try_unreduced)
        candidates.push_back(Reduced { raster, {}, {} });
    candidates.push_back(reduce(std::move(raster), reduction_scope(chunks, Format { header.color_type, header.bit_depth })));
    if (plan.try_unreduced && candidates.front().raster.format == candidates.back().raster.format)
        candidates.erase(candidates.begin());

    auto const final_compressor = TRY(make_compressor(plan.final_level));
    Compressor trial_compressor;
    if (plan.trial_level != plan.final_level && plan.trial_level != 0)
        trial_compressor = TRY(make_compressor(plan.trial_level));
    auto* const trial = plan.trial_level == plan.final_level ? final_compressor.get() : trial_compressor.get();
    Compressor brute_compressor;

    Encoded best;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        auto const& candidate = candidates[c].raster;
        auto strategies = plan.strategies;
        if (strategies.empty())
            strategies.push_back(natural_strategy(candidate.format));
        for (auto const strategy : strategies) {
            if (strategy == FilterStrategy::Brute && !brute_compressor)
                brute_compressor = TRY(make_compressor(1));
            auto filtered = filter(candidate, strategy, brute_compressor.get());
            if (strategies.size() == 1 && candidates.size() == 1) {
                best = Encoded { c, std::move(filtered), std::nullopt, 0 };
                break;
            }
            auto compressed = TRY(zlib_compress(trial, filtered));
            if (compressed.size() >= best.trial_size)
                continue;
            best = Encoded { c, std::move(filtered), std::nullopt, compressed.size() };
            if (trial == final_compressor.get())
                best.compressed = std::move(compressed);
        }
    }
    if (!best.compressed)
        best.compressed = TRY(zlib_compress(final_compressor.get(), best.filtered));
    return assemble(chunks, candidates[best.candidate], *best.compressed, png.size());
}

}
