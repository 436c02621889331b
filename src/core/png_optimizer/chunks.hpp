#pragma once

#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmox_core::png_optimizer {

inline constexpr std::array<std::uint8_t, 8> signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

struct Chunk {
    std::array<char, 4> type {};
    std::span<std::uint8_t const> data;  // the chunk's data
    std::span<std::uint8_t const> whole; // length, type, data and CRC as stored

    std::string_view name() const { return { type.data(), type.size() }; }
    bool is(std::string_view other) const { return name() == other; }
};

// The chunks of a PNG file from IHDR to IEND, in file order, pointing into `png`.
// Checks the signature, every length and CRC, that IHDR comes first, that the IDAT
// chunks are consecutive and that IEND ends the file (bytes after it are ignored).
velmox::Result<std::vector<Chunk>> read_chunks(std::span<std::uint8_t const> png);

// Appends one chunk with its length and CRC.
void write_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<std::uint8_t const> data);

// Completes a chunk whose data was appended after eight bytes left at `start` for its
// length and type: fills those in and appends the CRC. The data must fit one chunk.
void finish_chunk(std::vector<std::uint8_t>& out, std::size_t start, std::string_view type);

std::uint32_t read_u32(std::uint8_t const* bytes);
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
void append(std::vector<std::uint8_t>& out, std::span<std::uint8_t const> bytes);

}
