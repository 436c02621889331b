#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core::encode {

// The level the screenshot path uses, between 0 (fastest) and 6 (strongest).
std::uint8_t default_png_compression_level();

// Makes a PNG file smaller without changing a pixel: every chunk, metadata included,
// is kept in its place; only the image data and its encoding (filters, bit depth, colour
// type, palette, DEFLATE stream) may change, and interlacing is kept. Returns the input
// unchanged unless the result is strictly shorter. Fails with "PNG compression level must
// be between 0 and 6", "cannot compress an empty PNG", or "could not optimize PNG: " with
// the optimiser's text. CPU-bound; any thread may call it.
velmox::Result<std::vector<std::uint8_t>> compress_png(std::span<std::uint8_t const> png, std::uint8_t level);

}
