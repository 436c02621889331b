#include "core/png_optimizer/zlib_stream.hpp"

#include "core/png_optimizer/deflate_blocks.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace velmox_core::png_optimizer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Streams of the kinds DEFLATE codes differently: stored blocks for noise, fixed codes
// for very short pieces, dynamic codes with long matches for screen-like rows.
Bytes data_of(char const* kind, std::size_t size)
{
    Bytes data(size);
    std::mt19937 random(7);
    std::string_view const name = kind;
    for (std::size_t i = 0; i < size; ++i) {
        if (name == "noise")
            data[i] = std::uint8_t(random());
        else if (name == "zeros")
            data[i] = 0;
        else if (name == "rows")
            data[i] = std::uint8_t((i % 3 == 0 ? 40 : 200) + (i / 3000) % 5 + (random() % 97 == 0 ? random() % 50 : 0));
        else
            data[i] = std::uint8_t(i % 256 < 128 ? random() % 4 : i / 97);
    }
    return data;
}

Bytes inflate(std::span<std::uint8_t const> zlib, std::size_t size)
{
    Bytes out(size);
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::size_t actual = 0;
    if (libdeflate_zlib_decompress(decompressor.get(), zlib.data(), zlib.size(), out.data(), out.size(), &actual) != LIBDEFLATE_SUCCESS)
        return {};
    out.resize(actual);
    return out;
}

TEST(ZlibStream, PiecesJoinIntoOneStreamOfTheSameBytes)
{
    // Many small pieces end at every bit position of their last byte, which is what the
    // joining has to get right.
    for (auto const* kind : { "noise", "zeros", "rows", "mixed" }) {
        for (std::size_t const piece_size : { std::size_t(1), std::size_t(13), std::size_t(700), std::size_t(70'000), std::size_t(0) }) {
            for (int const level : { 1, 6, 12 }) {
                SCOPED_TRACE(testing::Message() << kind << ", pieces of " << piece_size << ", level " << level);
                auto const data = data_of(kind, piece_size == 1 ? 300 : 200'000);
                auto const stream = zlib_compress(level, data, piece_size);
                ASSERT_TRUE(stream) << stream.error().full();
                EXPECT_EQ(inflate(stream->bytes(), data.size()), data);
            }
        }
    }
}

TEST(ZlibStream, PiecesMadeAsTheyAreCompressedJoinAfterWhatTheOutputHolds)
{
    // Pieces of uneven sizes written into each thread's scratch buffer; the checksum is
    // combined from the pieces' own, which the decoder checks.
    auto const data = data_of("mixed", 300'000);
    std::vector<std::uint8_t> const prefix { 'I', 'D', 'A', 'T' };
    for (std::size_t const piece_size : { std::size_t(1), std::size_t(5'552), std::size_t(65'521), std::size_t(299'999), std::size_t(300'000) }) {
        for (std::size_t const threads : { 1, 3 }) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece_size << ", " << threads << " threads");
            PieceSource const source {
                .count = std::min<std::size_t>((data.size() + piece_size - 1) / piece_size, 400),
                .scratch_bytes = data.size(),
                .piece = [&](std::size_t index, std::uint8_t* scratch) {
                    auto const last = index + 1 == std::min<std::size_t>((data.size() + piece_size - 1) / piece_size, 400);
                    auto const size = last ? data.size() - index * piece_size : piece_size;
                    std::memcpy(scratch, data.data() + index * piece_size, size);
                    return std::span<std::uint8_t const>(scratch, size);
                },
            };
            // With one-byte pieces, the last "piece" is the rest, so every size and the join
            // of hundreds of streams are both seen.
            auto out = prefix;
            auto const appended = append_zlib_stream(6, source, threads, out);
            ASSERT_TRUE(appended) << appended.error().full();
            EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
            EXPECT_EQ(inflate(std::span(out).subspan(prefix.size()), data.size()), data);
        }
    }
}

// Screen-like rows whose palette changes every `region` bytes: the statistics a block's codes
// fit change with it, and matches reach back across piece boundaries.
Bytes regions_of(std::size_t size, std::size_t region)
{
    Bytes data(size);
    std::mt19937 random(11);
    for (std::size_t i = 0; i < size; ++i) {
        auto const base = std::uint8_t(i / region % 2 == 0 ? 16 : 160);
        auto const row = i / 3000;
        data[i] = std::uint8_t(base + (random() % 61 == 0 ? random() % 90 : (i % 3) * 7 + row % 3));
    }
    return data;
}

TEST(ZlibStream, PiecesWithNewBlocksHoldTheSameBytesInFewer)
{
    // Pieces that do not compress well keep libdeflate's own blocks; the others are rewritten,
    // with matches into the piece before them, or made by zopfli where that is smaller.
    struct Case {
        char const* name;
        Bytes data;
    };
    Case const cases[] = {
        { "regions", regions_of(300'000, 20'000) },
        { "rows", data_of("rows", 150'000) },
        { "zeros", data_of("zeros", 150'000) },
        { "noise", data_of("noise", 50'000) },
        { "regions then noise", [] {
             auto data = regions_of(150'000, 20'000);
             auto const noise = data_of("noise", 50'000);
             data.insert(data.end(), noise.begin(), noise.end());
             return data;
         }() },
    };
    for (auto const& c : cases) {
        struct Way {
            std::size_t piece_size;
            int zopfli_iterations;
        };
        // Zopfli's pieces reach back into the piece before them as well.
        for (auto const way : { Way { 4'000, 0 }, Way { 70'000, 0 }, Way { 0, 0 }, Way { 70'000, 1 } }) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << way.piece_size << ", zopfli iterations " << way.zopfli_iterations);
            auto const stream = zlib_compress(12, c.data, way.piece_size, ResplitBlocks::Yes, way.zopfli_iterations);
            ASSERT_TRUE(stream) << stream.error().full();
            EXPECT_EQ(inflate(stream->bytes(), c.data.size()), c.data);
        }
    }
    auto const& regions = cases[0].data;
    auto const plain = zlib_compress(12, regions, resplit_piece_size);
    auto const resplit = zlib_compress(12, regions, resplit_piece_size, ResplitBlocks::Yes);
    auto const with_zopfli = zlib_compress(12, regions, resplit_piece_size, ResplitBlocks::Yes, 1);
    ASSERT_TRUE(plain && resplit && with_zopfli);
    EXPECT_LT(resplit->size(), plain->size());
    EXPECT_LE(with_zopfli->size(), resplit->size());
}

TEST(ZlibStream, ZopfliPieceReachesBackIntoTheBytesBeforeIt)
{
    // The bytes before the piece go first as stored blocks, which end on a byte boundary
    // where the piece's own stream then begins; its matches into them must find them there.
    auto const data = data_of("rows", 200'000);
    constexpr std::size_t start = 120'000;
    auto const piece = zopfli_deflate(data, start, data.size(), 1);
    ASSERT_TRUE(piece);
    Bytes stream;
    for (std::size_t offset = 0; offset < start; offset += 60'000) {
        auto const length = std::min<std::size_t>(60'000, start - offset);
        stream.insert(stream.end(), { 0x00, std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(~length), std::uint8_t(~length >> 8) });
        stream.insert(stream.end(), data.begin() + std::ptrdiff_t(offset), data.begin() + std::ptrdiff_t(offset + length));
    }
    stream.insert(stream.end(), piece->deflate.data(), piece->deflate.data() + piece->deflate.size());

    Bytes out(data.size());
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::size_t actual = 0;
    ASSERT_EQ(libdeflate_deflate_decompress(decompressor.get(), stream.data(), stream.size(), out.data(), out.size(), &actual), LIBDEFLATE_SUCCESS);
    out.resize(actual);
    EXPECT_EQ(out, data);
}

TEST(ZlibStream, FinalBlockOfCompleteAndBrokenStreams)
{
    auto const data = data_of("rows", 50'000);
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(libdeflate_alloc_compressor(9), libdeflate_free_compressor);
    Bytes deflate(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    deflate.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), deflate.data(), deflate.size()));
    ASSERT_FALSE(deflate.empty());

    auto const found = find_final_block(deflate);
    ASSERT_TRUE(found);
    EXPECT_EQ((found->end_bit + 7) / 8, deflate.size());
    EXPECT_EQ(deflate[found->header_bit / 8] >> (found->header_bit % 8) & 1, 1);

    // One stored block: header, length 3 and its complement, three bytes.
    Bytes const stored { 0x01, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c' };
    auto const stored_block = find_final_block(stored);
    ASSERT_TRUE(stored_block);
    EXPECT_EQ(stored_block->header_bit, 0u);
    EXPECT_EQ(stored_block->end_bit, 64u);

    struct Broken {
        char const* name;
        Bytes bytes;
    };
    Broken const broken[] = {
        { "empty", {} },
        { "cut short", Bytes(deflate.begin(), deflate.begin() + std::ptrdiff_t(deflate.size() / 2)) },
        { "reserved block type", { 0x07 } },
        { "stored length without its complement", { 0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c' } },
        { "stored block longer than the bytes", { 0x01, 0x09, 0x00, 0xf6, 0xff, 'a' } },
        { "not final", { 0x00, 0x00, 0x00, 0xff, 0xff } },
    };
    for (auto const& b : broken)
        EXPECT_FALSE(find_final_block(b.bytes)) << b.name;
}

}
}
