/*
 * Checks the level and input, runs the PNG optimizer, and keeps its output only when that saves
 * bytes.
 */
#include "core/encode/compress_png.hpp"

#include "core/png_optimizer/optimizer.hpp"

#include <fmt/format.h>

namespace velmox_core::encode {

using velmox::fail;
using velmox::Result;

std::uint8_t default_png_compression_level()
{
    return png_optimizer::default_level;
}

Result<std::vector<std::uint8_t>> compress_png(std::span<std::uint8_t const> png, std::uint8_t level)
{
    // The level is unsigned, so only the upper bound needs a test.
    if (level > png_optimizer::max_level)
        return fail("PNG compression level must be between 0 and 6");
    if (png.empty())
        return fail("cannot compress an empty PNG");
    auto optimized = png_optimizer::optimize(png, level);
    if (!optimized)
        return fail(fmt::format("could not optimize PNG: {}", optimized.error().full()));
    // On equal size the input wins, and the caller gets its own copy of those bytes.
    if (optimized->size() < png.size())
        return std::move(*optimized);
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

}
