#include "core/png_optimizer/optimizer.hpp"

#include "core/png_optimizer/chunks.hpp"
#include "core/png_optimizer/filter.hpp"
#include "core/png_optimizer/raster.hpp"
#include "core/png_optimizer/reduce.hpp"
#include "core/png_optimizer/zlib_stream.hpp"

#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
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

// libspng checks the header and every chunk before the image data: field ranges,
// the combinations of colour type and depth, chunk order and the ancillary chunks'
// own rules.
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

struct OpenedPng {
    SpngContext context;
    spng_ihdr header;
};

Result<OpenedPng> open_png(std::span<std::uint8_t const> png)
{
    SpngContext context(spng_ctx_new(0));
    if (!context)
        return fail("out of memory");
    if (auto const error = spng_set_png_buffer(context.get(), png.data(), png.size()))
        return fail(spng_strerror(error));
    spng_ihdr header {};
    if (auto const error = spng_get_ihdr(context.get(), &header))
        return fail(spng_strerror(error));
    return OpenedPng { std::move(context), header };
}

Result<spng_ihdr> read_header(std::span<std::uint8_t const> png)
{
    return TRY(open_png(png)).header;
}

struct Plan {
    std::vector<FilterStrategy> strategies; // empty: one chosen from the image's format
    int trial_level;                        // libdeflate level that ranks the strategies
    int final_level;
    bool try_unreduced;
    ResplitBlocks resplit = ResplitBlocks::Yes;
    int zopfli_iterations = 0; // where above 0, zopfli's stream is kept where it is smaller
};

// libdeflate's levels 10 and 11 compress screenshots worse than 9 at many times its cost,
// so the plans jump from 9 to 12. From level 4 on, zopfli's parse makes screenshots one to
// two percent smaller than libdeflate's at 10 to 30 times its cost; more iterations gain a
// few tenths of a percent each.
Plan plan_for(std::uint8_t level)
{
    using enum FilterStrategy;
    std::vector<FilterStrategy> const all { None, Sub, Up, Average, Paeth, MinSum, Entropy, Bigrams };
    switch (level) {
    case 0:
        return { {}, 0, 6, false, ResplitBlocks::No };
    case 1:
        return { {}, 0, 9, false, ResplitBlocks::No };
    case 2:
        return { {}, 0, 12, false };
    case 3:
        return { { None, MinSum, Entropy, Bigrams }, 8, 12, false };
    case 4:
        return { all, 9, 12, false, ResplitBlocks::Yes, 1 };
    case 5: {
        auto strategies = all;
        strategies.push_back(Brute);
        return { strategies, 12, 12, false, ResplitBlocks::Yes, 3 };
    }
    default: {
        auto strategies = all;
        strategies.push_back(Brute);
        return { strategies, 12, 12, true, ResplitBlocks::Yes, 5 };
    }
    }
}

// Every sixteenth band of 16 rows of a raster that is not interlaced: enough of a screenshot
// to tell whether trying filters can beat the format's natural strategy.
constexpr std::uint32_t sample_band_rows = 16;
constexpr std::uint32_t sample_every = 16;

std::optional<Raster> sample_of(Raster const& raster)
{
    if (raster.interlaced || raster.passes.size() != 1)
        return std::nullopt;
    auto const& pass = raster.passes.front();
    if (pass.height < sample_band_rows * sample_every * 2)
        return std::nullopt;
    std::vector<std::uint32_t> rows;
    for (std::uint32_t y = 0; y < pass.height; ++y) {
        if (y / sample_band_rows % sample_every == 0)
            rows.push_back(y);
    }
    Raster sample;
    sample.format = raster.format;
    sample.passes = pass_layout(pass.width, std::uint32_t(rows.size()), false);
    sample.data = ByteBuffer(sample.lay_out());
    auto const length = raster.format.row_bytes(pass.width);
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::memcpy(sample.row(sample.passes.front(), std::uint32_t(i)), raster.row(pass, rows[i]), length);
    return sample;
}

// What a sample of a candidate says: the size of its natural stream, and the smallest that
// the plan's other strategies make. Where none beats the natural stream of the best candidate
// by more than a trace (most screenshots: flat areas and text, left unfiltered), the full
// trials would only confirm the default's choice at several times its cost. None where the
// raster gives no sample.
struct SampleSizes {
    std::size_t natural = 0;
    std::size_t best_trial = SIZE_MAX;
};

// libdeflate's level 12 ranks the strategies on a sample as its level 9 does, at a third of the
// cost, which is all that a photograph spends at the stronger levels beyond the default's.
constexpr int sample_level = 9;

// The strategies are tried on the sample at once, one a thread, each compressed whole: where
// none may win, the stronger levels then cost little more than the default.
Result<std::optional<SampleSizes>> sample_sizes(Raster const& raster, std::vector<FilterStrategy> const& strategies, int level)
{
    auto sample = sample_of(raster);
    if (!sample)
        return std::optional<SampleSizes>();
    // The unfiltered stream is the sample's own data; the other strategies filter into buffers
    // of their own and only read the pixels, never the filter bytes cleared here.
    clear_filters(*sample);
    auto const natural = natural_strategy(raster);
    // Brute is left to the full trials: on a sample it alone costs more than the default's
    // whole work on a photograph, and on the screenshots and photographs measured it never
    // beat the natural stream where none of the others did.
    std::vector<FilterStrategy> tried { natural };
    std::ranges::copy_if(strategies, std::back_inserter(tried), [&](FilterStrategy strategy) { return strategy != natural && strategy != FilterStrategy::Brute; });
    std::vector<std::size_t> sizes(tried.size(), SIZE_MAX);
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    velmox::platform::run_in_parallel(std::min(tried.size(), velmox::platform::processor_count()), [&] {
        ByteBuffer filtered;
        for (std::size_t index; !failed && (index = next++) < tried.size();) {
            auto const strategy = tried[index];
            std::span<std::uint8_t const> stream = sample->data.bytes();
            if (strategy != FilterStrategy::None) {
                if (filtered.size() == 0)
                    filtered = ByteBuffer(sample->data.size());
                filter(*sample, strategy, nullptr, filtered);
                stream = filtered.bytes();
            }
            auto const compressed = zlib_compress(level, stream, 0);
            if (!compressed) {
                failed = true;
                return;
            }
            sizes[index] = compressed->size();
        }
    });
    if (failed)
        return fail("could not compress the image data");
    SampleSizes result { sizes.front() };
    for (std::size_t i = 1; i < sizes.size(); ++i)
        result.best_trial = std::min(result.best_trial, sizes[i]);
    return std::optional(result);
}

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
    if (raster.lay_out() > max_filtered_bytes)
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

    auto plan = plan_for(level);
    std::vector<Reduced> candidates;
    if (plan.try_unreduced)
        candidates.push_back(Reduced { raster.clone(), {}, {} });
    auto const palette = std::ranges::find_if(chunks, [](Chunk const& chunk) { return chunk.is("PLTE"); });
    auto const palette_entries = palette == chunks.end() ? 0u : unsigned(palette->data.size() / 3);
    candidates.push_back(reduce(std::move(raster), reduction_scope(chunks, Format { header.color_type, header.bit_depth }), palette_entries));
    if (plan.try_unreduced && candidates.front().raster.format == candidates.back().raster.format)
        candidates.erase(candidates.begin());

    Compressor brute_compressor;
    // The stronger levels try their filters only where, on a sample, one of them beats the
    // natural stream of the candidate that does best with it (the reduced one on a tie); else
    // they write that candidate as the default level does, at about its cost.
    if (!plan.strategies.empty()) {
        std::vector<std::optional<SampleSizes>> sizes;
        for (auto const& candidate : candidates)
            sizes.push_back(TRY(sample_sizes(candidate.raster, plan.strategies, std::min(plan.trial_level, sample_level))));
        auto kept = candidates.size() - 1;
        bool may_win = !sizes[kept];
        for (std::size_t c = 0; c + 1 < candidates.size() && !may_win; ++c) {
            if (!sizes[c])
                may_win = true;
            else if (sizes[c]->natural < sizes[kept]->natural)
                kept = c;
        }
        for (std::size_t c = 0; c < candidates.size() && !may_win; ++c)
            may_win = sizes[c]->best_trial != SIZE_MAX && sizes[c]->best_trial * 1000 < sizes[kept]->natural * 997;
        if (!may_win) {
            auto chosen = std::move(candidates[kept]);
            candidates.clear();
            candidates.push_back(std::move(chosen));
            plan.strategies.clear();
        }
    }
    if (plan.strategies.empty()) {
        // One candidate, one strategy: nothing to compare, so no trial compression.
        auto& raster = candidates.back().raster;
        auto const strategy = natural_strategy(raster);
        ByteBuffer filtered;
        if (strategy == FilterStrategy::None) {
            clear_filters(raster);
        } else {
            filtered = ByteBuffer(raster.data.size());
            filter(raster, strategy, nullptr, filtered);
        }
        auto const compressed = TRY(zlib_compress(plan.final_level, strategy == FilterStrategy::None ? raster.data.bytes() : filtered.bytes(), plan.resplit == ResplitBlocks::Yes ? resplit_piece_size : default_piece_size, plan.resplit, plan.zopfli_iterations));
        return assemble(chunks, candidates.back(), compressed.bytes(), png.size());
    }

    // The best filtered stream so far: a candidate's own data when it was best unfiltered.
    std::size_t best_candidate = 0;
    ByteBuffer best_filtered;
    bool best_in_place = false;
    ByteBuffer best_compressed;
    std::size_t best_size = SIZE_MAX;
    ByteBuffer work;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        auto& candidate = candidates[c].raster;
        for (auto const strategy : plan.strategies) {
            std::span<std::uint8_t const> stream;
            if (strategy == FilterStrategy::None) {
                clear_filters(candidate);
                stream = candidate.data.bytes();
            } else {
                if (strategy == FilterStrategy::Brute && !brute_compressor)
                    brute_compressor = TRY(make_compressor(1));
                if (work.size() < candidate.data.size())
                    work = ByteBuffer(candidate.data.size());
                work.shrink(candidate.data.size());
                filter(candidate, strategy, brute_compressor.get(), work);
                stream = work.bytes();
            }
            auto compressed = TRY(zlib_compress(plan.trial_level, stream));
            if (compressed.size() >= best_size)
                continue;
            best_size = compressed.size();
            best_candidate = c;
            best_in_place = strategy == FilterStrategy::None;
            if (!best_in_place)
                std::swap(best_filtered, work);
            if (plan.trial_level == plan.final_level && plan.resplit == ResplitBlocks::No)
                best_compressed = std::move(compressed);
        }
    }
    auto& best = candidates[best_candidate];
    if (best_in_place)
        clear_filters(best.raster);
    if (best_compressed.size() == 0)
        best_compressed = TRY(zlib_compress(plan.final_level, best_in_place ? best.raster.data.bytes() : best_filtered.bytes(), plan.resplit == ResplitBlocks::Yes ? resplit_piece_size : default_piece_size, plan.resplit, plan.zopfli_iterations));
    return assemble(chunks, best, best_compressed.bytes(), png.size());
}

Result<std::vector<std::uint8_t>> decode_rgba8(std::span<std::uint8_t const> png, std::uint32_t& width, std::uint32_t& height)
{
    auto const [context, header] = TRY(open_png(png));
    std::size_t size = 0;
    if (auto const error = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size))
        return fail(spng_strerror(error));
    if (size > max_filtered_bytes)
        return fail("PNG is too large to decode");
    std::vector<std::uint8_t> pixels(size);
    if (auto const error = spng_decode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return fail(spng_strerror(error));
    width = header.width;
    height = header.height;
    return pixels;
}

}
