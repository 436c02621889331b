#pragma once

#include "core/capture/scrolling/frame.hpp"

#include <cstdint>
#include <optional>

namespace velmox_core::capture::scrolling {

// Which way the content moved between two frames.
enum class RowDirection : std::uint8_t {
    // The content moved up: row r of the new frame shows row r + offset of the previous
    // one; new rows appear at the bottom.
    Below = 0,
    // The content moved down: row r + offset of the new frame shows row r of the previous
    // one; new rows appear at the top.
    Above = 1,
};

// Rows [from, to) of the overlap to compare instead of its middle.
struct RowWindow {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

struct OverlapScore {
    std::uint64_t samples = 0; // textured pixels compared
    double fraction = 0;       // of them, the share that matched
};

// How well `next` continues `previous` when the content moved by `offset` rows in
// `direction`. Compares a grid of about 90 rows by 88 columns and ignores pixels whose
// neighbourhood is flat, since they match at any offset.
OverlapScore overlap_score(ScrollFrame const& previous, ScrollFrame const& next, std::uint64_t offset,
    RowDirection direction, std::optional<RowWindow> window = std::nullopt);

}
