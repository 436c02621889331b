#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmox_core::display {

// One active display. Bounds are in global display points: origin at the top-left
// corner of the main display, y growing downwards.
struct DisplayInfo {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1.0; // backing pixels per point
    std::uint32_t id = 0;

    bool operator==(DisplayInfo const&) const = default;
};

// A rectangle in global display points.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(Rect const&) const = default;
};

// The display a rectangle overlaps most; on a tie the later display in the list wins.
// Touching an edge is not overlapping. None when nothing overlaps.
std::optional<DisplayInfo> display_for_rect(std::span<DisplayInfo const> displays, Rect const& rect);

}
