/*
 * Turns the platform's monitors into a display list whose coordinates are relative to the main
 * display, and picks from such a list the display a rectangle covers most. The main monitor is
 * chosen first, since its corner is the origin for every other entry.
 */
#include "core/display.hpp"

#include "platform/display_list.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace velmox_core::display {

// The result points into the caller's span, so it is valid only as long as that storage.
velmox::platform::Monitor const* main_monitor(std::span<velmox::platform::Monitor const> monitors)
{
    if (monitors.empty())
        return nullptr;
    auto primary = std::ranges::find_if(monitors, &velmox::platform::Monitor::primary);
    return primary != monitors.end() ? &*primary : &monitors.front();
}

std::vector<DisplayInfo> displays_from_monitors(std::span<velmox::platform::Monitor const> monitors)
{
    auto const* main = main_monitor(monitors);
    if (!main)
        return {};
    // With the main monitor at x 1920 and another at x 0, the main one lands at 0 and the other at
    // -1920, so coordinates can be negative.
    auto to_display = [&](velmox::platform::Monitor const& monitor) {
        return DisplayInfo {
            double(monitor.bounds.x - main->bounds.x),
            double(monitor.bounds.y - main->bounds.y),
            double(monitor.bounds.width),
            double(monitor.bounds.height),
            1.0,
            monitor.id,
        };
    };
    std::vector<DisplayInfo> displays { to_display(*main) };
    for (auto const& monitor : monitors) {
        // Compared by address, not by id, so the main monitor is not added twice. It already
        // counts towards max_displays.
        if (&monitor != main && displays.size() < max_displays)
            displays.push_back(to_display(monitor));
    }
    return displays;
}

std::vector<DisplayInfo> active_displays()
{
    auto monitors = velmox::platform::list_monitors();
    if (!monitors) {
        velmox::log::error("velmox_core::display", "could not list the active displays: {}", monitors.error().full());
        return {};
    }
    return displays_from_monitors(*monitors);
}

std::optional<DisplayInfo> display_for_rect(std::span<DisplayInfo const> displays, Rect const& rect)
{
    std::optional<DisplayInfo> best;
    double best_area = 0;
    for (auto const& display : displays) {
        double left = std::max(rect.x, display.x);
        double top = std::max(rect.y, display.y);
        double right = std::min(rect.x + rect.width, display.x + display.width);
        double bottom = std::min(rect.y + rect.height, display.y + display.height);
        // Written as a negation so that a NaN in the rectangle also counts as no overlap.
        if (!(left < right && top < bottom))
            continue;
        double area = (right - left) * (bottom - top);
        // For displays 1920 wide side by side, a rectangle at x 1800 of width 400 overlaps the
        // first by 120 and the second by 280, so the second wins.
        if (!best || area >= best_area) {
            best = display;
            best_area = area;
        }
    }
    return best;
}

}
