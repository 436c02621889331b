#include "core/capture/scrolling/wheel_source.hpp"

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
    int root_x = int(std::lround(m_placement.root_x + x * m_placement.scale));
    int root_y = int(std::lround(m_placement.root_y + y * m_placement.scale));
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

}
