#pragma once

#include <cstdint>

namespace velmox::platform {

// A rectangle in X root-window pixels (origin at the top-left of the X screen).
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    ScreenRect intersected(ScreenRect const& other) const;
    bool operator==(ScreenRect const&) const = default;
};

}
