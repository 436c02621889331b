/*
 * Intersects two rectangles by taking the inner edge on each side.
 */
#include "platform/screen_geometry.hpp"

#include <algorithm>

namespace velmox::platform {

ScreenRect ScreenRect::intersected(ScreenRect const& other) const
{
    int left = std::max(x, other.x);
    int top = std::max(y, other.y);
    int right = std::min(x + width, other.x + other.width);
    int bottom = std::min(y + height, other.y + other.height);
    // Rectangles that merely touch share no pixels and give the all-zero rectangle.
    if (left >= right || top >= bottom)
        return {};
    return { left, top, right - left, bottom - top };
}

}
