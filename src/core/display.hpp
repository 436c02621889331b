#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmox::platform {
struct Monitor;
}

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

// The most displays a list holds.
inline constexpr std::size_t max_displays = 16;

// The active displays: the main (primary) display first, then the others in the order the
// platform reports them; at most max_displays. Never fails: when the platform cannot list
// them the failure is logged and the list is empty. Any thread.
std::vector<DisplayInfo> active_displays();

// The monitor that is the main display: the primary one, or the first when none is primary.
// Null for an empty list. Global points are root pixels minus its top-left corner.
velmox::platform::Monitor const* main_monitor(std::span<velmox::platform::Monitor const> monitors);

// The display list made from the platform's monitors (root pixels): the primary monitor, or
// the first one when none is primary, becomes the main display at (0, 0).
std::vector<DisplayInfo> displays_from_monitors(std::span<velmox::platform::Monitor const> monitors);

// The display a rectangle overlaps most; on a tie the later display in the list wins.
// Touching an edge is not overlapping. None when nothing overlaps.
std::optional<DisplayInfo> display_for_rect(std::span<DisplayInfo const> displays, Rect const& rect);

}
