#pragma once

#include "core/capture/scrolling/overlap.hpp"
#include "platform/error.hpp"

#include <optional>

namespace velmox_core::capture::scrolling {

// Below this match fraction a seam is not trusted.
inline constexpr double accepted_seam_fraction = 0.62;

// The offset by which the content moved between two frames.
struct Alignment {
    std::uint64_t offset = 0;
    double score = 0; // match fraction at that offset
    RowDirection direction = RowDirection::Below;
};

// Searches the shifts between a fiftieth and 17/20 of the frame height, coarsely and then
// around the best, in the established direction or, while none is, below then above.
// Fails when too little of the frame is textured to score any shift, and when a second,
// clearly different shift matches almost as well as the best (repeating content).
velmox::Result<Alignment> find_alignment(ScrollFrame const& previous, ScrollFrame const& next, std::optional<RowDirection> established);

// Whether a band at the top or bottom of the viewport stayed in place while the content
// moved by `alignment` (a sticky header or footer).
bool seam_is_sticky(ScrollFrame const& previous, ScrollFrame const& next, Alignment const& alignment);

}
