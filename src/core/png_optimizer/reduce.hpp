#pragma once

#include "core/png_optimizer/chunks.hpp"
#include "core/png_optimizer/raster.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core::png_optimizer {

// Which reductions the file's chunks allow: none when a chunk's meaning depends on the
// colour type or bit depth (tRNS, bKGD, sBIT, a suggested palette, an unknown chunk);
// no change between grey and colour under a colour profile, whose kind must match.
enum class ReductionScope : std::uint8_t {
    None,
    KeepGreyness,
    All,
};

ReductionScope reduction_scope(std::span<Chunk const> chunks, Format format);

struct Reduced {
    Raster raster;
    // PLTE and tRNS data when the reduction made an indexed image of a non-indexed one.
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> transparency;
};

// Applies every lossless reduction the scope allows: 16 to 8 bits when every sample
// repeats its high byte, dropping an alpha channel that is opaque everywhere, grey
// when every pixel is neutral, a palette of up to 256 colours, and fewer bits for
// grey levels and palette indices. `palette_entries` is the length of an indexed image's
// PLTE, which stays as it is and must still fit the narrower indices.
Reduced reduce(Raster raster, ReductionScope scope, unsigned palette_entries);

}
