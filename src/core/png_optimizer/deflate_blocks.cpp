#include "core/png_optimizer/deflate_blocks.hpp"

#include "core/png_optimizer/zlib_stream.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/katajainen.h>
#include <zopfli/lz77.h>
#include <zopfli/symbols.h>
#include <zopfli/tree.h>
#include <zopfli/zopfli.h>
}

namespace velmox_core::png_optimizer {

namespace {

// Streams that compress their input less than this are mostly literals (photographs): their
// statistics hardly change, so new blocks gain nothing, while the search's cost and memory
// grow with the number of symbols.
constexpr std::size_t min_ratio = 8;

// The stream's literals and matches as zopfli keeps them, with running histograms that give
// any range's counts at the cost of a few hundred symbols.
class MatchStore {
public:
    explicit MatchStore(std::span<std::uint8_t const> input) { ZopfliInitLZ77Store(input.data(), &m_store); }
    ~MatchStore() { ZopfliCleanLZ77Store(&m_store); }
    MatchStore(MatchStore const&) = delete;
    MatchStore& operator=(MatchStore const&) = delete;

    ZopfliLZ77Store& get() { return m_store; }
    ZopfliLZ77Store const& get() const { return m_store; }

private:
    ZopfliLZ77Store m_store {};
};

// Writes DEFLATE's bit order: values from their lowest bit, Huffman codes from their first.
class BitWriter {
public:
    explicit BitWriter(std::size_t capacity) { m_bytes.reserve(capacity); }

    void put(std::uint32_t value, unsigned count)
    {
        m_buffer |= std::uint64_t(value) << m_held;
        m_held += count;
        while (m_held >= 8) {
            m_bytes.push_back(std::uint8_t(m_buffer));
            m_buffer >>= 8;
            m_held -= 8;
        }
    }

    std::size_t position() const { return m_bytes.size() * 8 + m_held; }

    std::vector<std::uint8_t> finish()
    {
        if (m_held > 0)
            m_bytes.push_back(std::uint8_t(m_buffer));
        m_held = 0;
        m_buffer = 0;
        return std::move(m_bytes);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_buffer = 0;
    unsigned m_held = 0;
};

// A canonical prefix code: each symbol's length and its code with the first bit lowest.
struct Code {
    std::vector<unsigned> lengths;
    std::vector<std::uint32_t> reversed;

    void put(BitWriter& out, std::size_t symbol) const { out.put(reversed[symbol], lengths[symbol]); }
};

// The code of at most `max_bits` per symbol that makes `counts` shortest. Two symbols at
// least get a code: zlib refuses a length code with one, and some decoders a distance code.
// None when the symbols do not fit in codes of `max_bits`.
std::optional<Code> make_code(std::vector<std::size_t> counts, unsigned max_bits)
{
    for (std::size_t symbol = 0, used = std::size_t(std::ranges::count_if(counts, [](std::size_t c) { return c != 0; })); used < 2; ++symbol) {
        if (counts[symbol] == 0)
            counts[symbol] = 1, ++used;
    }
    Code code { std::vector<unsigned>(counts.size()), std::vector<std::uint32_t>(counts.size()) };
    if (ZopfliLengthLimitedCodeLengths(counts.data(), int(counts.size()), int(max_bits), code.lengths.data()) != 0)
        return std::nullopt;
    std::vector<unsigned> canonical_codes(counts.size());
    ZopfliLengthsToSymbols(code.lengths.data(), counts.size(), max_bits, canonical_codes.data());
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        auto const length = code.lengths[symbol];
        if (length == 0)
            continue;
        auto const canonical = canonical_codes[symbol];
        std::uint32_t reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit)
            reversed |= (canonical >> bit & 1u) << (length - 1 - bit);
        code.reversed[symbol] = reversed;
    }
    return code;
}

// The code lengths of both codes as the header sends them: runs of zeros as 17 or 18, runs
// of a length as the length once and 16 for the repeats; each entry a symbol and its extra bits.
struct LengthSymbol {
    std::uint8_t symbol;
    std::uint8_t extra;
};

std::vector<LengthSymbol> run_length_symbols(std::span<unsigned const> lengths)
{
    std::vector<LengthSymbol> symbols;
    for (std::size_t i = 0; i < lengths.size();) {
        auto const length = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length)
            ++run;
        i += run;
        if (length == 0) {
            while (run >= 11) {
                auto const take = std::min<std::size_t>(run, 138);
                symbols.push_back({ 18, std::uint8_t(take - 11) });
                run -= take;
            }
            if (run >= 3) {
                symbols.push_back({ 17, std::uint8_t(run - 3) });
                run = 0;
            }
        } else {
            symbols.push_back({ std::uint8_t(length), 0 });
            --run;
            while (run >= 3) {
                auto const take = std::min<std::size_t>(run, 6);
                symbols.push_back({ 16, std::uint8_t(take - 3) });
                run -= take;
            }
        }
        for (; run > 0; --run)
            symbols.push_back({ std::uint8_t(length), 0 });
    }
    return symbols;
}

// The bits that symbols of one code take at their entropy, the floor a Huffman code nears.
double entropy_bits(std::span<std::size_t const> counts, std::size_t& used)
{
    std::size_t total = 0;
    double sum = 0;
    for (auto const count : counts) {
        if (count == 0)
            continue;
        total += count;
        sum += double(count) * std::log2(double(count));
        ++used;
    }
    return total == 0 ? 0 : double(total) * std::log2(double(total)) - sum;
}

// About what a block of symbols [begin, end) costs with its own dynamic codes: the symbols at
// their entropy, their extra bits, and the code lengths in the header at a few bits each.
// Exact Huffman codes for every candidate boundary cost more than the compression itself.
double estimated_block_bits(ZopfliLZ77Store const& store, std::size_t begin, std::size_t end)
{
    std::array<std::size_t, ZOPFLI_NUM_LL> literals {};
    std::array<std::size_t, ZOPFLI_NUM_D> distances {};
    ZopfliLZ77GetHistogram(&store, begin, end, literals.data(), distances.data());
    literals[256] = 1;
    std::size_t used = 0;
    double bits = entropy_bits(literals, used) + entropy_bits(distances, used);
    for (int symbol = 257; symbol < 286; ++symbol)
        bits += double(literals[std::size_t(symbol)]) * ZopfliGetLengthSymbolExtraBits(symbol);
    for (int symbol = 0; symbol < 30; ++symbol)
        bits += double(distances[std::size_t(symbol)]) * ZopfliGetDistSymbolExtraBits(symbol);
    constexpr double header_bits = 3 + 14 + 19 * 3;
    constexpr double bits_per_used_symbol = 4;
    return bits + header_bits + bits_per_used_symbol * double(used);
}

// Blocks shorter than this in symbols are not worth a search.
constexpr std::size_t min_block_symbols = 64;

// Where to cut symbols [begin, end) in two so that the halves cost least, and what they cost
// then: a grid of candidates, narrowed around the best one until the grid is one symbol apart.
std::pair<std::size_t, double> best_cut(ZopfliLZ77Store const& store, std::size_t begin, std::size_t end)
{
    constexpr std::size_t grid = 24;
    auto low = begin + min_block_symbols / 2;
    auto high = end - min_block_symbols / 2;
    std::size_t best = low;
    double best_bits = INFINITY;
    while (low < high) {
        auto const step = std::max<std::size_t>(1, (high - low) / grid);
        for (auto cut = low; cut <= high; cut += step) {
            auto const bits = estimated_block_bits(store, begin, cut) + estimated_block_bits(store, cut, end);
            if (bits < best_bits)
                best_bits = bits, best = cut;
        }
        if (step == 1)
            break;
        low = std::max(low, best - std::min(best, step));
        high = std::min(high, best + step);
    }
    return { best, best_bits };
}

// The block boundaries in the store's symbols, first and last included: every block is cut
// where the halves' estimate is smaller than the whole's, until no cut pays.
std::vector<std::size_t> block_bounds(ZopfliLZ77Store const& store)
{
    std::vector<std::size_t> bounds { 0, store.size };
    std::vector<std::pair<std::size_t, std::size_t>> open { { 0, store.size } };
    // A cut pays for the header of the block it adds only if it saves that much at least.
    constexpr double min_saving_bits = 64;
    while (!open.empty()) {
        auto const [begin, end] = open.back();
        open.pop_back();
        if (end - begin < 2 * min_block_symbols)
            continue;
        auto const [cut, bits] = best_cut(store, begin, end);
        if (bits + min_saving_bits >= estimated_block_bits(store, begin, end))
            continue;
        bounds.push_back(cut);
        open.push_back({ begin, cut });
        open.push_back({ cut, end });
    }
    std::ranges::sort(bounds);
    return bounds;
}

// Writes symbols [begin, end) of the store as one block with dynamic codes; false when the
// codes cannot be made.
bool write_block(BitWriter& out, ZopfliLZ77Store const& store, std::size_t begin, std::size_t end, bool final)
{
    std::vector<std::size_t> literal_counts(ZOPFLI_NUM_LL);
    std::vector<std::size_t> distance_counts(ZOPFLI_NUM_D);
    ZopfliLZ77GetHistogram(&store, begin, end, literal_counts.data(), distance_counts.data());
    literal_counts[256] = 1;
    // Symbols 286 and 287 and distances 30 and 31 do not exist in a valid stream.
    literal_counts.resize(286);
    distance_counts.resize(30);
    auto const literal_code = make_code(literal_counts, 15);
    auto const distance_code = make_code(distance_counts, 15);
    if (!literal_code || !distance_code)
        return false;
    auto const& literals = *literal_code;
    auto const& distances = *distance_code;

    std::size_t literal_count = 286;
    while (literal_count > 257 && literals.lengths[literal_count - 1] == 0)
        --literal_count;
    std::size_t distance_count = 30;
    while (distance_count > 1 && distances.lengths[distance_count - 1] == 0)
        --distance_count;
    std::vector<unsigned> all_lengths(literals.lengths.begin(), literals.lengths.begin() + std::ptrdiff_t(literal_count));
    all_lengths.insert(all_lengths.end(), distances.lengths.begin(), distances.lengths.begin() + std::ptrdiff_t(distance_count));
    auto const header_symbols = run_length_symbols(all_lengths);
    std::vector<std::size_t> header_counts(19);
    for (auto const& entry : header_symbols)
        ++header_counts[entry.symbol];
    auto const made_header_code = make_code(header_counts, 7);
    if (!made_header_code)
        return false;
    auto const& header_code = *made_header_code;
    constexpr std::array<std::uint8_t, 19> order { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    std::size_t header_code_count = 19;
    while (header_code_count > 4 && header_code.lengths[order[header_code_count - 1]] == 0)
        --header_code_count;

    out.put(final ? 1 : 0, 1);
    out.put(2, 2);
    out.put(std::uint32_t(literal_count - 257), 5);
    out.put(std::uint32_t(distance_count - 1), 5);
    out.put(std::uint32_t(header_code_count - 4), 4);
    for (std::size_t i = 0; i < header_code_count; ++i)
        out.put(header_code.lengths[order[i]], 3);
    for (auto const& entry : header_symbols) {
        header_code.put(out, entry.symbol);
        if (entry.symbol == 16)
            out.put(entry.extra, 2);
        else if (entry.symbol == 17)
            out.put(entry.extra, 3);
        else if (entry.symbol == 18)
            out.put(entry.extra, 7);
    }
    for (std::size_t i = begin; i < end; ++i) {
        auto const value = store.litlens[i];
        auto const distance = store.dists[i];
        literals.put(out, store.ll_symbol[i]);
        if (distance == 0)
            continue;
        out.put(std::uint32_t(ZopfliGetLengthExtraBitsValue(value)), unsigned(ZopfliGetLengthExtraBits(value)));
        distances.put(out, store.d_symbol[i]);
        out.put(std::uint32_t(ZopfliGetDistExtraBitsValue(distance)), unsigned(ZopfliGetDistExtraBits(distance)));
    }
    literals.put(out, 256);
    return true;
}

}

std::optional<SplitStream> resplit_blocks(std::span<std::uint8_t const> deflate, std::span<std::uint8_t const> input, std::size_t context)
{
    if (deflate.empty() || context >= input.size() || deflate.size() * min_ratio > input.size())
        return std::nullopt;
    MatchStore store(input);
    std::size_t position = 0;
    auto const complete = read_tokens(deflate, [&](unsigned value, unsigned distance) {
        auto const length = distance == 0 ? 1 : std::size_t(value);
        auto const begin = position;
        position += length;
        if (position <= context)
            return;
        if (begin >= context) {
            ZopfliStoreLitLenDist(std::uint16_t(value), std::uint16_t(distance), begin, &store.get());
            return;
        }
        // A match across the context's end: its part after the end is a match from the same
        // distance where it is long enough to be one, else literals.
        auto const rest = position - context;
        if (rest >= 3) {
            ZopfliStoreLitLenDist(std::uint16_t(rest), std::uint16_t(distance), context, &store.get());
            return;
        }
        for (auto at = context; at < position; ++at)
            ZopfliStoreLitLenDist(input[at], 0, at, &store.get());
    });
    if (!complete || position != input.size() || store.get().size == 0)
        return std::nullopt;

    auto const bounds = block_bounds(store.get());

    BitWriter out(deflate.size());
    std::size_t final_header_bit = 0;
    for (std::size_t block = 0; block + 1 < bounds.size(); ++block) {
        auto const final = block + 2 == bounds.size();
        if (final)
            final_header_bit = out.position();
        if (!write_block(out, store.get(), bounds[block], bounds[block + 1], final))
            return std::nullopt;
    }
    auto const end_bit = out.position();
    auto bytes = out.finish();
    if (context == 0 && bytes.size() >= deflate.size())
        return std::nullopt;
    SplitStream result { ByteBuffer(bytes.size()), final_header_bit, end_bit };
    std::memcpy(result.deflate.data(), bytes.data(), bytes.size());
    return result;
}

std::optional<SplitStream> zopfli_deflate(std::span<std::uint8_t const> data, std::size_t start, std::size_t end, int iterations)
{
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    unsigned char bit = 0;
    unsigned char* raw = nullptr;
    std::size_t size = 0;
    ZopfliDeflatePart(&options, 2, 1, data.data(), start, end, &bit, &raw, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> const owned(raw, &std::free);
    if (size == 0)
        return std::nullopt;
    std::span<std::uint8_t const> const bytes(raw, size);
    auto const final_block = find_final_block(bytes);
    if (!final_block)
        return std::nullopt;
    SplitStream result { ByteBuffer(size), final_block->header_bit, final_block->end_bit };
    std::memcpy(result.deflate.data(), raw, size);
    return result;
}

}
