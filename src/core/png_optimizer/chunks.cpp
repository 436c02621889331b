/*
 * Splits a PNG file held in memory into its chunks and builds new chunks at the end of a byte
 * vector. Reading steps from the signature to IEND and gives up at the first broken rule; the
 * chunks it returns are views, so the input bytes must outlive them. Writing leaves a gap for
 * length and type, appends the data and fills the gap last, once the size is known. Both
 * directions store numbers with the highest byte first.
 */
#include "core/png_optimizer/chunks.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <libdeflate.h>

namespace velmox_core::png_optimizer {

using velmox::fail;
using velmox::Result;

std::uint32_t read_u32(std::uint8_t const* bytes)
{
    // Each byte is widened before its shift: a byte of 0x80 or more, promoted to a signed int,
    // would not fit after moving up 24 bits.
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(std::uint8_t(value >> 24));
    out.push_back(std::uint8_t(value >> 16));
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

// resize and memcpy rather than insert: GCC 12 reports a false overflow in the latter.
void append(std::vector<std::uint8_t>& out, std::span<std::uint8_t const> bytes)
{
    auto const old = out.size();
    out.resize(old + bytes.size());
    if (!bytes.empty())
        std::memcpy(out.data() + old, bytes.data(), bytes.size());
}

static bool valid_type(std::span<std::uint8_t const> type)
{
    return std::all_of(type.begin(), type.end(), [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

Result<std::vector<Chunk>> read_chunks(std::span<std::uint8_t const> png)
{
    if (png.size() < signature.size() || !std::equal(signature.begin(), signature.end(), png.begin()))
        return fail("invalid signature");

    std::vector<Chunk> chunks;
    std::size_t offset = signature.size();
    bool idat_ended = false;
    while (true) {
        // An empty chunk takes 12 bytes: length, type and CRC. The offset never passes the end,
        // because each chunk was checked to fit, so the subtraction cannot wrap.
        if (png.size() - offset < 12)
            return fail("file ends before IEND");
        auto const length = read_u32(png.data() + offset);
        auto const type = png.subspan(offset + 4, 4);
        if (!valid_type(type))
            return fail(fmt::format("chunk at byte {} has an invalid type", offset));
        // With 30 bytes left, 18 remain for data, so a length of 19 is refused.
        if (length > 0x7fffffffu || png.size() - offset - 12 < length)
            return fail(fmt::format("chunk {} is cut short", std::string_view(reinterpret_cast<char const*>(type.data()), 4)));
        Chunk chunk;
        std::copy(type.begin(), type.end(), chunk.type.begin());
        chunk.data = png.subspan(offset + 8, length);
        chunk.whole = png.subspan(offset, std::size_t(length) + 12);
        auto const stored_crc = read_u32(png.data() + offset + 8 + length);
        // The CRC covers type and data, which lie side by side, but not the length.
        if (libdeflate_crc32(0, type.data(), std::size_t(length) + 4) != stored_crc)
            return fail(fmt::format("chunk {} has a bad CRC", chunk.name()));

        if (chunks.empty() && !chunk.is("IHDR"))
            return fail("IHDR is not the first chunk");
        if (!chunks.empty() && chunk.is("IHDR"))
            return fail("more than one IHDR chunk");
        if (chunk.is("IDAT")) {
            if (idat_ended)
                return fail("IDAT chunks are not consecutive");
        } else if (!chunks.empty() && chunks.back().is("IDAT")) {
            idat_ended = true;
        }
        chunks.push_back(chunk);
        offset += chunk.whole.size();
        if (chunk.is("IEND"))
            break;
    }
    // IEND right after the last IDAT sets the flag too, so it is still false here only when no
    // IDAT came.
    if (!idat_ended)
        return fail("no IDAT chunk");
    return chunks;
}

void write_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<std::uint8_t const> data)
{
    auto const start = out.size();
    out.resize(start + 8);
    append(out, data);
    finish_chunk(out, start, type);
}

void finish_chunk(std::vector<std::uint8_t>& out, std::size_t start, std::string_view type)
{
    // With `start` 100 and 150 bytes in `out`, the data is 42 bytes long.
    auto const size = std::uint32_t(out.size() - start - 8);
    std::array<std::uint8_t, 4> const length { std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size) };
    std::copy(length.begin(), length.end(), out.begin() + std::ptrdiff_t(start));
    std::copy(type.begin(), type.end(), out.begin() + std::ptrdiff_t(start + 4));
    // The type must already be in place, since the CRC includes it.
    append_u32(out, libdeflate_crc32(0, out.data() + start + 4, out.size() - start - 4));
}

}
