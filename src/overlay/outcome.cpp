/*
 * Rounds the edges outwards: width 0 at x = 10 fails, 0.1 passes.
 */
#include "overlay/outcome.hpp"

#include <cmath>

namespace velmox_overlay {

bool is_usable(Rect const& selection)
{
    return std::ceil(selection.x + selection.width) - std::floor(selection.x) >= 1
        && std::ceil(selection.y + selection.height) - std::floor(selection.y) >= 1;
}

}
