#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

// A lossless PNG optimiser: it decodes the image data, applies only reductions that keep
// every pixel (bit depth, opaque alpha, grey, palette), refilters and recompresses it
// with libdeflate (its blocks chosen anew, and zopfli's parse tried at the stronger levels),
// and writes every other chunk back byte for byte in its place.
namespace velmox_core::png_optimizer {

// Levels run from the fastest (0) to the strongest (6).
inline constexpr std::uint8_t max_level = 6;
// What the screenshot path uses: smaller than the common optimisers' defaults at a
// fraction of their time.
inline constexpr std::uint8_t default_level = 2;

// Optimises a complete PNG file. The result may be longer than the input; deciding
// whether to keep it is the caller's. Fails with a short lower-case text ("invalid
// signature", "chunk IDAT has a bad CRC", ...) on input that is no valid PNG, and on a
// level above `max_level`. Any thread may call it; it keeps no state.
velmox::Result<std::vector<std::uint8_t>> optimize(std::span<std::uint8_t const> png, std::uint8_t level);

// The pixels of a PNG as 8-bit RGBA with straight alpha, row after row; fails with libspng's
// text, or "PNG is too large to decode" past the same limit the optimiser keeps.
velmox::Result<std::vector<std::uint8_t>> decode_rgba8(std::span<std::uint8_t const> png, std::uint32_t& width, std::uint32_t& height);

}
