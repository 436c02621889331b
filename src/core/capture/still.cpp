/*
 * Turns a requested rectangle into a screen grab in three steps. still_area picks a display and
 * clips the rectangle to it in global points, screen_area finds where that display lies among the
 * root pixels, and capture_still grabs the region and returns it with the clipped rectangle. An
 * error in one step ends the capture before the next one runs.
 */
#include "core/capture/still.hpp"

#include "platform/display_list.hpp"
#include "platform/screen_grab.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/core.h>

namespace velmox_core::capture {

velmox::Result<StillArea> still_area(display::Rect const& rect, std::span<display::DisplayInfo const> displays)
{
    // Widens outwards so no touched point is lost: x 10.4 with width 5.2 covers 10 to 16.
    double left = std::floor(rect.x);
    double top = std::floor(rect.y);
    double right = std::ceil(rect.x + rect.width);
    double bottom = std::ceil(rect.y + rect.height);
    display::Rect widened { left, top, right - left, bottom - top };
    // Written as a negation so that NaN sizes are refused too.
    if (!(widened.width >= 1 && widened.height >= 1))
        return velmox::fail(fmt::format("selection is empty ({}×{})", widened.width, widened.height));
    auto chosen = display::display_for_rect(displays, widened);
    if (!chosen)
        return velmox::fail("selection does not overlap any active display");
    // Keeps just the chosen display's share; a rectangle spanning two displays loses the rest.
    double x0 = std::max(left, chosen->x);
    double y0 = std::max(top, chosen->y);
    double x1 = std::min(right, chosen->x + chosen->width);
    double y1 = std::min(bottom, chosen->y + chosen->height);
    if (x0 >= x1 || y0 >= y1)
        return velmox::fail("selection does not overlap any active display");
    return StillArea { *chosen, { x0, y0, x1 - x0, y1 - y0 } };
}

velmox::Result<velmox::platform::ScreenRect> screen_area(StillArea const& area, int width, int height)
{
    // The monitors are read anew, so a display in the caller's list may no longer be found.
    auto monitors = TRY_CONTEXT(velmox::platform::list_monitors(), "could not enumerate shareable content");
    auto monitor = std::ranges::find(monitors, area.display.id, &velmox::platform::Monitor::id);
    if (monitor == monitors.end())
        return velmox::fail(fmt::format("display {} is not available for capture", area.display.id));
    // The display's own origin ties global points to root pixels, whichever display is main.
    return velmox::platform::ScreenRect {
        monitor->bounds.x + int(area.rect.x - area.display.x),
        monitor->bounds.y + int(area.rect.y - area.display.y),
        width,
        height,
    };
}

velmox::Result<StillCapture> capture_still(StillRequest const& request, std::span<display::DisplayInfo const> displays)
{
    auto area = TRY(still_area(request.rect, displays));
    velmox::platform::GrabRequest grab;
    // Sizes are rounded to nearest: 301 points at scale 1.5 is 451.5, grabbed as 452 pixels.
    grab.area = TRY(screen_area(area, int(std::lround(area.display.scale * area.rect.width)), int(std::lround(area.display.scale * area.rect.height))));
    grab.excluded_windows = request.excluded_window_ids;
    grab.cursor = request.shows_cursor ? velmox::platform::IncludeCursor::Yes : velmox::platform::IncludeCursor::No;
    auto pixels = TRY_CONTEXT(velmox::platform::grab_screen(grab), "capture failed");
    return StillCapture { Image { pixels.width, pixels.height, std::move(pixels.rgba) }, area.rect, area.display.scale };
}

}
