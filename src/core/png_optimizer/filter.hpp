#pragma once

#include "core/png_optimizer/raster.hpp"

#include <cstdint>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace velmox_core::png_optimizer {

// How the filter of each row is chosen.
enum class FilterStrategy : std::uint8_t {
    None,
    Sub,
    Up,
    Average,
    Paeth,
    MinSum,  // smallest sum of the filtered bytes taken as signed
    Entropy, // smallest Shannon entropy of the filtered bytes
    Bigrams, // fewest distinct pairs of neighbouring filtered bytes
    Brute,   // smallest DEFLATE output of the row after the rows before it
};

// Filters every pass of `raster` into `out` (as large as the raster's data), the byte
// stream that IDAT compresses. `brute` is the compressor the Brute strategy measures
// with; the others ignore it.
void filter(Raster const& raster, FilterStrategy strategy, libdeflate_compressor* brute, ByteBuffer& out);

// Filters one row as the MinSum strategy does: writes the filter type to `target[0]` and the
// filtered bytes after it. `up` is the row above, or zeros for the first row. Any thread.
void filter_row_min_sum(std::uint8_t const* row, std::uint8_t const* up, std::size_t length, unsigned distance, std::uint8_t* target);

// Makes the raster's own data the unfiltered stream, without a copy.
// The strategy for a raster without trial compressions: no filter for flat areas and text
// (the most of a screenshot), the smallest signed sum for photographs.
FilterStrategy natural_strategy(Raster const& raster);

void clear_filters(Raster& raster);

}
