#pragma once

#include <cstdint>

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

}
