#include "core/png_optimizer/filter.hpp"

#include "platform/parallel.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <vector>

namespace velmox_core::png_optimizer {

namespace {

// A filtered byte taken as signed, without its sign: b below 128, else 256 - b.
inline std::uint8_t magnitude(std::uint8_t byte)
{
    return std::min(byte, std::uint8_t(-byte));
}

// The Paeth predictor without branches, so that a loop of it becomes vector code.
inline std::uint8_t paeth_predictor(std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    int const pa = std::abs(int(b) - int(c));
    int const pb = std::abs(int(a) - int(c));
    int const pc = std::abs(int(a) + int(b) - 2 * int(c));
    std::uint8_t const b_or_c = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : b_or_c;
}

// Writes row `row` filtered with `type` to `out` (without the filter byte).
void apply(std::uint8_t type, std::uint8_t const* row, std::uint8_t const* up, std::size_t length, unsigned distance, std::uint8_t* out)
{
    switch (type) {
    case 0:
        std::memcpy(out, row, length);
        return;
    case 1:
        for (std::size_t i = 0; i < distance && i < length; ++i)
            out[i] = row[i];
        for (std::size_t i = distance; i < length; ++i)
            out[i] = std::uint8_t(row[i] - row[i - distance]);
        return;
    case 2:
        for (std::size_t i = 0; i < length; ++i)
            out[i] = std::uint8_t(row[i] - up[i]);
        return;
    case 3:
        for (std::size_t i = 0; i < distance && i < length; ++i)
            out[i] = std::uint8_t(row[i] - up[i] / 2);
        for (std::size_t i = distance; i < length; ++i)
            out[i] = std::uint8_t(row[i] - (row[i - distance] + up[i]) / 2);
        return;
    default:
        for (std::size_t i = 0; i < distance && i < length; ++i)
            out[i] = std::uint8_t(row[i] - up[i]);
        for (std::size_t i = distance; i < length; ++i)
            out[i] = std::uint8_t(row[i] - paeth_predictor(row[i - distance], up[i], up[i - distance]));
        return;
    }
}

// The MinSum score of a row filtered with `type`, without writing the filtered row: the
// first `distance` bytes have no left neighbour (zero), the rest have.
template<std::uint8_t type>
std::uint64_t min_sum_of(std::uint8_t const* row, std::uint8_t const* up, std::size_t length, unsigned distance)
{
    auto const predict = [&](std::size_t i, std::uint8_t left, std::uint8_t upper_left) -> std::uint8_t {
        if constexpr (type == 0)
            return 0;
        if constexpr (type == 1)
            return left;
        if constexpr (type == 2)
            return up[i];
        if constexpr (type == 3)
            return std::uint8_t((left + up[i]) / 2);
        return paeth_predictor(left, up[i], upper_left);
    };
    std::uint64_t sum = 0;
    auto const head = std::min<std::size_t>(distance, length);
    for (std::size_t i = 0; i < head; ++i)
        sum += magnitude(std::uint8_t(row[i] - predict(i, 0, 0)));
    // 32-bit sums vectorise best; a piece of 2^24 bytes cannot overflow one.
    constexpr std::size_t piece = std::size_t(1) << 24;
    for (std::size_t start = head; start < length; start += piece) {
        std::uint32_t part = 0;
        for (std::size_t i = start, end = std::min(length, start + piece); i < end; ++i)
            part += magnitude(std::uint8_t(row[i] - predict(i, row[i - distance], up[i - distance])));
        sum += part;
    }
    return sum;
}

double entropy_score(std::uint8_t const* bytes, std::size_t length)
{
    std::array<std::uint32_t, 256> counts {};
    for (std::size_t i = 0; i < length; ++i)
        ++counts[bytes[i]];
    double sum = 0;
    for (auto const count : counts) {
        if (count != 0)
            sum -= double(count) * std::log2(double(count) / double(length));
    }
    return sum;
}

class BigramCounter {
public:
    std::size_t count(std::uint8_t const* bytes, std::size_t length)
    {
        std::size_t distinct = 0;
        for (std::size_t i = 1; i < length; ++i) {
            unsigned const pair = unsigned(bytes[i - 1]) << 8 | bytes[i];
            auto& word = m_seen[pair / 64];
            auto const bit = std::uint64_t(1) << (pair % 64);
            distinct += (word & bit) == 0;
            word |= bit;
        }
        // Clearing only the words touched keeps short rows cheap.
        for (std::size_t i = 1; i < length; ++i)
            m_seen[(unsigned(bytes[i - 1]) << 8 | bytes[i]) / 64] = 0;
        return distinct;
    }

private:
    std::array<std::uint64_t, 65536 / 64> m_seen {};
};

// Filtered rows of the Brute strategy are judged in the context of the rows before
// them, as DEFLATE sees them, but only a few: the cost grows with the window.
constexpr std::size_t brute_context_rows = 4;

// The filter type whose filtered row scores lowest; the first of equals.
template<typename Score>
std::uint8_t lowest(std::array<std::uint8_t*, 5> const& candidates, Score score)
{
    std::uint8_t best = 0;
    double best_score = INFINITY;
    for (std::uint8_t type = 0; type < 5; ++type) {
        auto const value = score(candidates[type]);
        if (value < best_score)
            best_score = value, best = type;
    }
    return best;
}

struct Chooser {
    FilterStrategy strategy;
    libdeflate_compressor* brute;
    BigramCounter bigrams;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> compressed;

    // Returns the filter type for a row of which all five filtered forms are in `candidates`.
    std::uint8_t choose(std::array<std::uint8_t*, 5> const& candidates, std::size_t length, std::span<std::uint8_t const> context)
    {
        switch (strategy) {
        case FilterStrategy::Entropy:
            return lowest(candidates, [&](std::uint8_t const* bytes) { return entropy_score(bytes, length); });
        case FilterStrategy::Bigrams:
            return lowest(candidates, [&](std::uint8_t const* bytes) { return double(bigrams.count(bytes, length)); });
        case FilterStrategy::Brute: {
            std::uint8_t best = 0;
            std::size_t best_score = SIZE_MAX;
            scratch.assign(context.begin(), context.end());
            auto const prefix = scratch.size();
            for (std::uint8_t type = 0; type < 5; ++type) {
                scratch.resize(prefix);
                scratch.push_back(type);
                scratch.insert(scratch.end(), candidates[type], candidates[type] + length);
                compressed.resize(libdeflate_deflate_compress_bound(brute, scratch.size()));
                auto score = libdeflate_deflate_compress(brute, scratch.data(), scratch.size(), compressed.data(), compressed.size());
                if (score == 0)
                    score = SIZE_MAX - 1;
                if (score < best_score)
                    best_score = score, best = type;
            }
            return best;
        }
        default:
            return 0;
        }
    }
};

}

void filter_row_min_sum(std::uint8_t const* row, std::uint8_t const* up, std::size_t length, unsigned distance, std::uint8_t* target)
{
    // Scored without being written: only the winner is, once. Equal scores go to the lower type.
    std::array<std::uint64_t, 5> const scores { min_sum_of<0>(row, up, length, distance), min_sum_of<1>(row, up, length, distance),
        min_sum_of<2>(row, up, length, distance), min_sum_of<3>(row, up, length, distance), min_sum_of<4>(row, up, length, distance) };
    std::uint8_t best = 0;
    for (std::uint8_t type = 1; type < 5; ++type) {
        if (scores[type] < scores[best])
            best = type;
    }
    target[0] = best;
    apply(best, row, up, length, distance, target + 1);
}

namespace {

// Filters rows [begin, end) of one pass into `first`, the pass's place in the output.
void filter_rows(Raster const& raster, Pass const& pass, std::uint32_t begin, std::uint32_t end, Chooser& chooser, std::uint8_t* first)
{
    auto const distance = raster.format.filter_distance();
    auto const strategy = chooser.strategy;
    auto const fixed = strategy <= FilterStrategy::Paeth;
    auto const length = raster.format.row_bytes(pass.width);
    auto const stride = raster.stride(pass);
    std::vector<std::uint8_t> const zero_row(length, 0);
    std::vector<std::uint8_t> trials(fixed || strategy == FilterStrategy::MinSum ? 0 : 5 * length);
    for (std::uint32_t y = begin; y < end; ++y) {
        auto const* row = raster.row(pass, y);
        auto const* up = y == 0 ? zero_row.data() : raster.row(pass, y - 1);
        auto* target = first + y * stride;
        if (strategy == FilterStrategy::MinSum) {
            filter_row_min_sum(row, up, length, distance, target);
            continue;
        }
        if (fixed) {
            auto const type = std::uint8_t(strategy);
            target[0] = type;
            apply(type, row, up, length, distance, target + 1);
            continue;
        }
        std::array<std::uint8_t*, 5> candidates;
        for (std::uint8_t type = 0; type < 5; ++type) {
            candidates[type] = trials.data() + type * length;
            apply(type, row, up, length, distance, candidates[type]);
        }
        auto const context_rows = std::min<std::size_t>(y, brute_context_rows);
        std::span<std::uint8_t const> const context(target - context_rows * stride, context_rows * stride);
        auto const type = chooser.choose(candidates, length, strategy == FilterStrategy::Brute ? context : std::span<std::uint8_t const> {});
        target[0] = type;
        std::memcpy(target + 1, candidates[type], length);
    }
}

// Rows a helper thread takes at a time; a band is worth a thread from about this size.
constexpr std::uint32_t band_rows = 64;
constexpr std::size_t parallel_bytes = std::size_t(1) << 20;

}

void filter(Raster const& raster, FilterStrategy strategy, libdeflate_compressor* brute, ByteBuffer& out)
{
    for (auto const& pass : raster.passes) {
        if (pass.empty())
            continue;
        auto* const first = out.data() + pass.offset;
        // Each row's filter depends on the raw rows only, so bands of rows are filtered on
        // all processors at once with the same result; Brute judges a row after the filtered
        // rows before it, and a small pass is not worth the threads.
        auto const bytes = std::size_t(raster.stride(pass)) * pass.height;
        if (strategy == FilterStrategy::Brute || bytes < parallel_bytes) {
            Chooser chooser { strategy, brute, {}, {}, {} };
            filter_rows(raster, pass, 0, pass.height, chooser, first);
            continue;
        }
        auto const bands = (pass.height + band_rows - 1) / band_rows;
        std::atomic<std::uint32_t> next = 0;
        auto const work = [&] {
            Chooser chooser { strategy, nullptr, {}, {}, {} };
            for (std::uint32_t band; (band = next++) < bands;)
                filter_rows(raster, pass, band * band_rows, std::min(pass.height, (band + 1) * band_rows), chooser, first);
        };
        velmox::platform::run_in_parallel(std::min<std::size_t>(bands, velmox::platform::processor_count()), work);
    }
}

// Without trials, the strategy comes from the pixels. Palettes and packed pixels have no
// byte structure a predictor could use. Screenshots are mostly flat areas and text, where
// any predictor turns repeated rows and colours into noise that DEFLATE can no longer
// match against the row above: leaving them unfiltered wins. Photographs need per-row
// prediction.
FilterStrategy natural_strategy(Raster const& raster)
{
    if (raster.format.colour_type == Indexed || raster.format.bit_depth < 8)
        return FilterStrategy::None;
    auto const distance = raster.format.filter_distance();
    std::size_t repeated = 0;
    std::size_t total = 0;
    for (auto const& pass : raster.passes) {
        if (pass.empty())
            continue;
        auto const length = raster.format.row_bytes(pass.width);
        // Every fourth row is plenty to tell the two kinds apart.
        for (std::uint32_t y = 0; y < pass.height; y += 4) {
            auto const* row = raster.row(pass, y);
            for (std::size_t i = distance; i < length; ++i)
                repeated += row[i] == row[i - distance];
            total += length - std::min<std::size_t>(length, distance);
        }
    }
    return repeated * 2 >= total ? FilterStrategy::None : FilterStrategy::MinSum;
}

void clear_filters(Raster& raster)
{
    for (auto const& pass : raster.passes) {
        if (pass.empty())
            continue;
        for (std::uint32_t y = 0; y < pass.height; ++y)
            raster.row(pass, y)[-1] = 0;
    }
}

}
