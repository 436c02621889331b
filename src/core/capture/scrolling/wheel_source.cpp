#include "core/capture/scrolling/wheel_source.hpp"

#include "core/capture/pump.hpp"
#include "core/display.hpp"
#include "platform/display_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmox_core::capture::scrolling {

unsigned wheel_clicks_for(double rows, double rows_per_click)
{
    if (!(rows_per_click > 0) || !(rows > rows_per_click))
        return 1;
    // Rounding down keeps the step at or below the rows asked for.
    return unsigned(std::min(std::floor(rows / rows_per_click), 10000.0));
}

velmox::Result<void> WheelScrollSource::scroll(double x, double y, std::int32_t amount)
{
    double rows = std::abs(double(amount)) * m_placement.scale;
    m_last_clicks = wheel_clicks_for(rows, m_rows_per_click);
    auto direction = amount < 0 ? velmox::platform::WheelDirection::Down : velmox::platform::WheelDirection::Up;
    int root_x = int(std::lround(m_placement.root_x + x));
    int root_y = int(std::lround(m_placement.root_y + y));
    TRY_CONTEXT(m_scroller.scroll(root_x, root_y, m_last_clicks, direction), "could not create the scrolling input event");
    return {};
}

void WheelScrollSource::moved(std::uint64_t rows)
{
    if (m_last_clicks == 0)
        return;
    // The most any click moved: a scroll cut short by the end of the page says nothing
    // about the next one, and guessing too many rows per click only makes steps smaller.
    m_rows_per_click = std::max(m_rows_per_click, double(rows) / m_last_clicks);
}

velmox::Result<ScrollingCapture> capture_scrolling(StillCapture first, StillRequest const& request, std::span<display::DisplayInfo const> displays)
{
    auto scroller = TRY_CONTEXT(velmox::platform::WheelScroller::open(), "could not create the scrolling input event");
    // Global points are root pixels less the main display's top-left corner.
    auto monitors = TRY_CONTEXT(velmox::platform::list_monitors(), "could not create the scrolling input event");
    auto const* main = display::main_monitor(monitors);
    if (!main)
        return velmox::fail("could not create the scrolling input event", velmox::Error { "the X screen has no monitor" });

    WheelScrollSource::Placement placement { first.scale, double(main->bounds.x), double(main->bounds.y) };
    std::vector<display::DisplayInfo> display_list(displays.begin(), displays.end());
    auto read = [request, display_list]() -> velmox::Result<Image> {
        auto still = TRY(capture_still(request, display_list));
        return std::move(still.image);
    };
    auto settle = [](std::chrono::milliseconds duration) { pump_for(duration); };
    WheelScrollSource source(std::move(scroller), read, settle, placement);
    return capture_scrolling(FirstViewport { std::move(first.image), first.rect, first.scale, request.rect }, source);
}

}
