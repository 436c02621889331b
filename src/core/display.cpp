#include "core/display.hpp"

#include <algorithm>

namespace velmox_core::display {

std::optional<DisplayInfo> display_for_rect(std::span<DisplayInfo const> displays, Rect const& rect)
{
    std::optional<DisplayInfo> best;
    double best_area = 0;
    for (auto const& display : displays) {
        double left = std::max(rect.x, display.x);
        double top = std::max(rect.y, display.y);
        double right = std::min(rect.x + rect.width, display.x + display.width);
        double bottom = std::min(rect.y + rect.height, display.y + display.height);
        if (!(left < right && top < bottom))
            continue;
        double area = (right - left) * (bottom - top);
        if (!best || area >= best_area) {
            best = display;
            best_area = area;
        }
    }
    return best;
}

}
