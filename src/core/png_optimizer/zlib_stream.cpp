#include "core/png_optimizer/zlib_stream.hpp"

#include "core/png_optimizer/deflate_blocks.hpp"

#include "platform/parallel.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <vector>

namespace velmox_core::png_optimizer {

using velmox::fail;
using velmox::Result;

namespace {

// Reads DEFLATE's bit order: bytes from the first, bits of a byte from the lowest. Up to 57
// bits are kept in a word, so that a Huffman code is looked up with one peek.
class BitReader {
public:
    explicit BitReader(std::span<std::uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }

    // False once a read went past the end; the values read then are zero.
    bool good() const { return m_good; }
    std::size_t position() const { return m_position; }

    // The next `count` bits (at most 32) without taking them; zeros past the end.
    unsigned peek(unsigned count)
    {
        if (m_held < count)
            refill();
        return unsigned(m_buffer & ((std::uint64_t(1) << count) - 1));
    }

    void consume(unsigned count)
    {
        if (m_held < count)
            refill();
        if (m_position + count > m_bytes.size() * 8)
            m_good = false;
        m_position += count;
        m_buffer >>= count;
        m_held -= std::min(m_held, count);
    }

    unsigned bits(unsigned count)
    {
        auto const value = peek(count);
        consume(count);
        return m_good ? value : 0;
    }

    unsigned bit() { return bits(1); }

    void align() { consume((8 - m_position % 8) % 8); }
    void skip_bytes(std::size_t count)
    {
        m_position += count * 8;
        if (m_position > m_bytes.size() * 8)
            m_good = false;
        m_buffer = 0;
        m_held = 0;
        m_next = std::min(m_bytes.size(), m_position / 8);
    }

private:
    // Whole bytes after the held bits; past the end, zeros stand in.
    void refill()
    {
        while (m_held <= 56) {
            std::uint64_t const byte = m_next < m_bytes.size() ? m_bytes[m_next] : 0;
            ++m_next;
            m_buffer |= byte << m_held;
            m_held += 8;
        }
    }

    std::span<std::uint8_t const> m_bytes;
    std::size_t m_position = 0;
    std::size_t m_next = 0; // the byte refill takes next
    std::uint64_t m_buffer = 0;
    unsigned m_held = 0;
    bool m_good = true;
};

constexpr unsigned max_code_length = 15;

// A canonical Huffman code as DEFLATE defines it: the number of codes of each length and
// the symbols in code order, and a table of the codes up to `fast_bits` long indexed by
// their bits as they come, which is most of those a stream uses.
class HuffmanCode {
public:
    // False when the lengths over-subscribe the code space (no prefix code has them).
    bool build(std::span<std::uint8_t const> lengths)
    {
        m_counts.fill(0);
        for (auto const length : lengths)
            ++m_counts[length];
        m_counts[0] = 0;
        int left = 1;
        for (unsigned length = 1; length <= max_code_length; ++length) {
            left = left * 2 - m_counts[length];
            if (left < 0)
                return false;
        }
        std::array<std::uint16_t, max_code_length + 2> offsets {};
        for (unsigned length = 1; length <= max_code_length; ++length)
            offsets[length + 1] = std::uint16_t(offsets[length] + m_counts[length]);
        m_symbols.assign(lengths.size(), 0);
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (lengths[symbol] != 0)
                m_symbols[offsets[lengths[symbol]]++] = std::uint16_t(symbol);
        }
        m_fast.fill(0);
        unsigned code = 0;
        std::size_t index = 0;
        for (unsigned length = 1; length <= fast_bits; ++length) {
            for (int i = 0; i < m_counts[length]; ++i, ++code, ++index) {
                // The stream holds a code's first bit lowest.
                unsigned reversed = 0;
                for (unsigned bit = 0; bit < length; ++bit)
                    reversed |= (code >> bit & 1u) << (length - 1 - bit);
                for (unsigned fill = reversed; fill < m_fast.size(); fill += 1u << length)
                    m_fast[fill] = std::uint16_t(m_symbols[index] << 4 | length);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code that the lengths leave unused.
    int decode(BitReader& reader) const
    {
        auto const entry = m_fast[reader.peek(fast_bits)];
        if (entry != 0) {
            reader.consume(entry & 15u);
            return entry >> 4;
        }
        int code = 0;
        int first = 0;
        int index = 0;
        for (unsigned length = 1; length <= max_code_length; ++length) {
            code |= int(reader.bit());
            int const count = m_counts[length];
            if (code - first < count)
                return m_symbols[std::size_t(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    static constexpr unsigned fast_bits = 10;
    std::array<std::uint16_t, max_code_length + 1> m_counts {};
    std::vector<std::uint16_t> m_symbols;
    // Symbol << 4 | code length; zero where the code is longer or unused.
    std::array<std::uint16_t, 1u << fast_bits> m_fast {};
};

constexpr std::array<std::uint8_t, 29> length_extra_bits { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
constexpr std::array<std::uint8_t, 30> distance_extra_bits { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };

constexpr std::array<std::uint16_t, 29> length_base { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
constexpr std::array<std::uint16_t, 30> distance_base { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
    6145, 8193, 12289, 16385, 24577 };

// Reads the symbols of one compressed block up to its end-of-block symbol, handing each to
// `visit` as (literal, 0) or (length, distance).
template<typename Visit>
bool read_codes(BitReader& reader, HuffmanCode const& literals, HuffmanCode const& distances, Visit const& visit)
{
    while (reader.good()) {
        auto const symbol = literals.decode(reader);
        if (symbol < 0)
            return false;
        if (symbol < 256) {
            visit(unsigned(symbol), 0u);
            continue;
        }
        if (symbol == 256)
            return true;
        auto const length_index = std::size_t(symbol - 257);
        if (length_index >= length_extra_bits.size())
            return false;
        auto const length = length_base[length_index] + reader.bits(length_extra_bits[length_index]);
        auto const distance_index = distances.decode(reader);
        if (distance_index < 0 || std::size_t(distance_index) >= distance_extra_bits.size())
            return false;
        auto const distance = distance_base[std::size_t(distance_index)] + reader.bits(distance_extra_bits[std::size_t(distance_index)]);
        visit(length, distance);
    }
    return false;
}

bool fixed_codes(HuffmanCode& literals, HuffmanCode& distances)
{
    std::array<std::uint8_t, 288> literal_lengths {};
    std::fill(literal_lengths.begin(), literal_lengths.begin() + 144, 8);
    std::fill(literal_lengths.begin() + 144, literal_lengths.begin() + 256, 9);
    std::fill(literal_lengths.begin() + 256, literal_lengths.begin() + 280, 7);
    std::fill(literal_lengths.begin() + 280, literal_lengths.end(), 8);
    std::array<std::uint8_t, 30> distance_lengths {};
    distance_lengths.fill(5);
    return literals.build(literal_lengths) && distances.build(distance_lengths);
}

bool dynamic_codes(BitReader& reader, HuffmanCode& literals, HuffmanCode& distances)
{
    auto const literal_count = reader.bits(5) + 257;
    auto const distance_count = reader.bits(5) + 1;
    auto const length_code_count = reader.bits(4) + 4;
    if (literal_count > 286 || distance_count > 30)
        return false;
    constexpr std::array<std::uint8_t, 19> order { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    std::array<std::uint8_t, 19> length_code_lengths {};
    for (unsigned i = 0; i < length_code_count; ++i)
        length_code_lengths[order[i]] = std::uint8_t(reader.bits(3));
    HuffmanCode length_code;
    if (!reader.good() || !length_code.build(length_code_lengths))
        return false;

    std::array<std::uint8_t, 286 + 30> lengths {};
    unsigned filled = 0;
    while (filled < literal_count + distance_count) {
        auto const symbol = length_code.decode(reader);
        if (symbol < 0 || !reader.good())
            return false;
        if (symbol < 16) {
            lengths[filled++] = std::uint8_t(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        unsigned times = 0;
        if (symbol == 16) {
            if (filled == 0)
                return false;
            repeated = lengths[filled - 1];
            times = 3 + reader.bits(2);
        } else if (symbol == 17) {
            times = 3 + reader.bits(3);
        } else {
            times = 11 + reader.bits(7);
        }
        if (filled + times > literal_count + distance_count)
            return false;
        std::fill_n(lengths.begin() + filled, times, repeated);
        filled += times;
    }
    if (lengths[256] == 0)
        return false;
    return literals.build(std::span(lengths).first(literal_count)) && distances.build(std::span(lengths).subspan(literal_count, distance_count));
}

// Walks a complete raw DEFLATE stream block by block, handing every symbol to `visit`.
template<typename Visit>
std::optional<FinalBlock> walk_stream(std::span<std::uint8_t const> deflate, Visit const& visit)
{
    BitReader reader(deflate);
    HuffmanCode literals;
    HuffmanCode distances;
    while (true) {
        auto const header_bit = reader.position();
        auto const final = reader.bit() == 1;
        auto const type = reader.bits(2);
        if (!reader.good())
            return std::nullopt;
        switch (type) {
        case 0: {
            reader.align();
            auto const length = reader.bits(16);
            auto const complement = reader.bits(16);
            if (!reader.good() || (length ^ complement) != 0xffff)
                return std::nullopt;
            auto const first = reader.position() / 8;
            reader.skip_bytes(length);
            if (!reader.good())
                return std::nullopt;
            for (std::size_t i = 0; i < length; ++i)
                visit(unsigned(deflate[first + i]), 0u);
            break;
        }
        case 1:
            if (!fixed_codes(literals, distances) || !read_codes(reader, literals, distances, visit))
                return std::nullopt;
            break;
        case 2:
            if (!dynamic_codes(reader, literals, distances) || !read_codes(reader, literals, distances, visit))
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
        if (!reader.good())
            return std::nullopt;
        if (final)
            return FinalBlock { header_bit, reader.position() };
    }
}

}

std::optional<FinalBlock> find_final_block(std::span<std::uint8_t const> deflate)
{
    return walk_stream(deflate, [](unsigned, unsigned) {});
}

bool read_tokens(std::span<std::uint8_t const> deflate, std::function<void(unsigned, unsigned)> const& token)
{
    return walk_stream(deflate, token).has_value();
}

void CompressorDeleter::operator()(libdeflate_compressor* compressor) const
{
    libdeflate_free_compressor(compressor);
}

Result<Compressor> make_compressor(int level)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        return fail("out of memory");
    return compressor;
}

namespace {

// The output buffers are not zeroed: only the pages the compressed stream reaches are
// touched, a small part of the bound.
Result<ByteBuffer> compress_whole(int level, std::span<std::uint8_t const> data)
{
    auto const compressor = TRY(make_compressor(level));
    ByteBuffer out(libdeflate_zlib_compress_bound(compressor.get(), data.size()));
    auto const size = libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
    if (size == 0)
        return fail("could not compress the image data");
    out.shrink(size);
    return out;
}

// One piece as raw DEFLATE, with what the join needs: where its final block starts and
// ends, and the checksum and size of the bytes it holds.
struct Piece {
    ByteBuffer deflate;
    FinalBlock final_block;
    std::uint32_t adler = 1;
    std::size_t size = 0;
};

// The Adler-32 of two byte runs one after the other, from the checksum of each and the
// length of the second, as zlib combines them.
std::uint32_t adler32_combine(std::uint32_t first, std::uint32_t second, std::size_t second_length)
{
    constexpr std::uint32_t base = 65521;
    auto const remainder = std::uint32_t(second_length % base);
    std::uint64_t sum1 = first & 0xffff;
    std::uint64_t sum2 = (std::uint64_t(remainder) * sum1) % base;
    sum1 += (second & 0xffff) + base - 1;
    sum2 += ((first >> 16) & 0xffff) + ((second >> 16) & 0xffff) + base - remainder;
    sum1 %= base;
    sum2 %= base;
    return std::uint32_t(sum2 << 16 | sum1);
}

// One piece as libdeflate writes it; none when it fails.
std::optional<Piece> plain_piece(libdeflate_compressor* compressor, std::span<std::uint8_t const> input)
{
    ByteBuffer out(libdeflate_deflate_compress_bound(compressor, input.size()));
    auto const size = libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size());
    auto const final_block = size == 0 ? std::nullopt : find_final_block(out.bytes().first(size));
    if (!final_block)
        return std::nullopt;
    out.shrink(size);
    return Piece { std::move(out), *final_block, libdeflate_adler32(1, input.data(), input.size()), input.size() };
}

// Makes piece `index` with the thread's compressor and its scratch buffer; none on failure.
using MakePiece = std::function<std::optional<Piece>(std::size_t index, libdeflate_compressor* compressor, std::uint8_t* scratch)>;

// Every piece made, each by whichever of the calling thread and up to `threads - 1` helpers
// takes it first. The final block of each is found there too: it is the slow part of joining.
Result<std::vector<Piece>> compress_pieces(int level, std::size_t count, std::size_t scratch_bytes, std::size_t threads, MakePiece const& make)
{
    std::vector<Piece> pieces(count);
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    auto const work = [&] {
        auto const compressor = make_compressor(level);
        if (!compressor) {
            failed = true;
            return;
        }
        ByteBuffer scratch(scratch_bytes);
        for (std::size_t index; !failed && (index = next++) < count;) {
            auto piece = make(index, compressor->get(), scratch.data());
            if (!piece) {
                failed = true;
                return;
            }
            pieces[index] = std::move(*piece);
        }
    };
    velmox::platform::run_in_parallel(std::clamp<std::size_t>(threads, 1, count), work);
    if (failed)
        return fail("could not compress the image data");
    return pieces;
}

// DEFLATE's window: how far back a match may reach.
constexpr std::size_t window_bytes = 32768;

// Whether a piece compresses well enough for new blocks or zopfli to pay: a quick compression
// of its start says so at a fraction of the real one's cost. (On a photograph's noise zopfli
// is slower still and larger than libdeflate.)
bool compresses_well(std::span<std::uint8_t const> input)
{
    constexpr std::size_t probe_bytes = 65536;
    // The fastest level compresses about half as well as the strongest on screenshots.
    constexpr std::size_t min_probe_ratio = 4;
    auto const probe = input.first(std::min(input.size(), probe_bytes));
    auto const compressor = make_compressor(1);
    if (!compressor)
        return false;
    ByteBuffer out(libdeflate_deflate_compress_bound(compressor->get(), probe.size()));
    auto const size = libdeflate_deflate_compress(compressor->get(), probe.data(), probe.size(), out.data(), out.size());
    return size != 0 && size * min_probe_ratio <= probe.size();
}

Piece piece_of(SplitStream split, std::span<std::uint8_t const> input)
{
    return Piece { std::move(split.deflate), { split.final_header_bit, split.end_bit }, libdeflate_adler32(1, input.data(), input.size()), input.size() };
}

// Piece `start` to `end` of `data` with its blocks chosen anew (resplit_blocks), its matches
// found with the window before it as context, which a piece left to libdeflate alone lacks;
// none where that does not pay.
std::optional<Piece> resplit_piece(libdeflate_compressor* compressor, std::span<std::uint8_t const> data, std::size_t start, std::size_t end)
{
    auto const input = data.subspan(start, end - start);
    auto const context = std::min(start, window_bytes);
    auto const with_context = data.subspan(start - context, end - start + context);
    ByteBuffer out(libdeflate_deflate_compress_bound(compressor, with_context.size()));
    auto const size = libdeflate_deflate_compress(compressor, with_context.data(), with_context.size(), out.data(), out.size());
    if (size == 0)
        return std::nullopt;
    auto split = resplit_blocks(out.bytes().first(size), with_context, context);
    if (!split)
        return std::nullopt;
    return piece_of(std::move(*split), input);
}

// The bytes of the zlib stream the pieces make, given to `append` in order: each piece but
// the last loses its final mark and ends in an empty stored block, which brings the next
// piece to a byte boundary: three header bits, the padding to the byte, then a length of 0
// and its complement.
void join(std::vector<Piece>& pieces, std::function<void(std::span<std::uint8_t const>)> const& append)
{
    constexpr std::array<std::uint8_t, 4> empty_stored { 0x00, 0x00, 0xff, 0xff };
    // Deflate with a 32 KiB window; the level mark is only informative to decoders.
    append(std::array<std::uint8_t, 2> { 0x78, 0xda });
    std::uint32_t adler = 1;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        auto& piece = pieces[i];
        adler = adler32_combine(adler, piece.adler, piece.size);
        if (i + 1 == pieces.size()) {
            append(piece.deflate.bytes());
            break;
        }
        auto const header = piece.final_block.header_bit;
        piece.deflate.data()[header / 8] &= std::uint8_t(~(1u << (header % 8)));
        append(piece.deflate.bytes().first((piece.final_block.end_bit + 7) / 8));
        // The padding after the last code is zero, so the stored block's header bits are
        // already there when three of them are left in the last byte.
        auto const free_bits = (8 - piece.final_block.end_bit % 8) % 8;
        if (free_bits < 3)
            append(std::array<std::uint8_t, 1> { 0x00 });
        append(empty_stored);
    }
    append(std::array<std::uint8_t, 4> { std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8), std::uint8_t(adler) });
}

std::size_t joined_size_bound(std::vector<Piece> const& pieces)
{
    std::size_t total = 2 + 4;
    for (auto const& piece : pieces)
        total += piece.deflate.size() + 1 + 4;
    return total;
}

}

Result<ByteBuffer> zlib_compress(int level, std::span<std::uint8_t const> data, std::size_t piece_size, ResplitBlocks resplit, int zopfli_iterations)
{
    if (data.empty() || (resplit == ResplitBlocks::No && (piece_size == 0 || data.size() <= piece_size)))
        return compress_whole(level, data);
    if (piece_size == 0)
        piece_size = std::max<std::size_t>(data.size(), 1);
    auto const count = (data.size() + piece_size - 1) / piece_size;
    auto pieces = TRY(compress_pieces(level, count, 0, velmox::platform::processor_count(), [&](std::size_t index, libdeflate_compressor* compressor, std::uint8_t*) {
        auto const start = index * piece_size;
        auto const end = std::min(data.size(), start + piece_size);
        auto const input = data.subspan(start, end - start);
        if (resplit == ResplitBlocks::No || !compresses_well(input))
            return plain_piece(compressor, input);
        auto best = resplit_piece(compressor, data, start, end);
        if (zopfli_iterations > 0) {
            auto zopfli = zopfli_deflate(data, start, end, zopfli_iterations);
            if (zopfli && (!best || zopfli->deflate.size() < best->deflate.size()))
                best = piece_of(std::move(*zopfli), input);
        }
        return best ? std::move(best) : plain_piece(compressor, input);
    }));
    ByteBuffer out(joined_size_bound(pieces));
    std::size_t size = 0;
    join(pieces, [&](std::span<std::uint8_t const> bytes) {
        std::memcpy(out.data() + size, bytes.data(), bytes.size());
        size += bytes.size();
    });
    out.shrink(size);
    return out;
}

Result<void> append_zlib_stream(int level, PieceSource const& source, std::size_t threads, std::vector<std::uint8_t>& out)
{
    if (source.count == 0)
        return fail("there is nothing to compress");
    auto pieces = TRY(compress_pieces(level, source.count, source.scratch_bytes, threads,
        [&](std::size_t index, libdeflate_compressor* compressor, std::uint8_t* scratch) { return plain_piece(compressor, source.piece(index, scratch)); }));
    // With room for the few chunks that usually follow the stream.
    out.reserve(out.size() + joined_size_bound(pieces) + 64);
    join(pieces, [&](std::span<std::uint8_t const> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
    return {};
}

}
