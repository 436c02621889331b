/*
 * Reports the active displays in the order the display code gives them, each with its bounds,
 * scale and a rect text, and turns an empty list into a failure.
 */
#include "app/mcp/tools.hpp"
#include "core/display.hpp"

#include <cmath>

namespace velmox::mcp {

using json::Object;
using json::Value;

static Value display_json(std::size_t index, velmox_core::display::DisplayInfo const& display)
{
    // JSON has no NaN or infinity, so such a measurement goes out as null.
    auto const finite = [](double number) { return std::isfinite(number) ? Value(number) : Value(nullptr); };
    Object bounds { { "height", finite(display.height) }, { "width", finite(display.width) }, { "x", finite(display.x) }, { "y", finite(display.y) } };
    // isMain rests on position alone, so the list must not be sorted or filtered beforehand.
    return Object { { "bounds", std::move(bounds) }, { "id", display.id }, { "isMain", index == 0 },
        { "rect", rect_text(display.x, display.y, display.width, display.height) }, { "scale", finite(display.scale) } };
}

Result<Value> list_displays(Object const&)
{
    auto const displays = velmox_core::display::active_displays();
    if (displays.empty())
        return fail("X11 reported no active displays");
    json::Array list;
    for (std::size_t i = 0; i < displays.size(); ++i)
        list.push_back(display_json(i, displays[i]));
    return tool_result("Active displays", Object { { "displays", std::move(list) } });
}

}
