#pragma once

#include "core/capture/scrolling/scrolling.hpp"
#include "platform/x11_scroll.hpp"

#include <functional>

namespace velmox_core::capture::scrolling {

// How many wheel clicks to send for a scroll of `rows` rows when one click has been seen
// to move up to `rows_per_click` rows (0 while nothing has been seen). Never more than
// fit in `rows`, so a step stays within what the seam search can verify; always one.
unsigned wheel_clicks_for(double rows, double rows_per_click);

// Scrolls with the mouse wheel and reads the viewport with the caller's screen grab.
// A wheel click moves a page by an amount of the application's choosing, so the first
// scroll sends one click and later ones are sized from how far the clicks so far moved
// the content.
class WheelScrollSource final : public ScrollSource {
public:
    using ReadViewport = std::function<velmox::Result<Image>()>;
    using Settle = std::function<void(std::chrono::milliseconds)>;

    struct Placement {
        double scale = 1.0; // pixels per global point, for the rows a scroll asks for
        // Root-window position of the global origin (the main display's top-left corner);
        // global points are root pixels shifted by it.
        double root_x = 0;
        double root_y = 0;
    };

    WheelScrollSource(velmox::platform::WheelScroller scroller, ReadViewport read, Settle settle, Placement placement)
        : m_scroller(std::move(scroller))
        , m_read(std::move(read))
        , m_settle(std::move(settle))
        , m_placement(placement)
    {
    }

    velmox::Result<void> scroll(double x, double y, std::int32_t amount) override;
    void settle(std::chrono::milliseconds duration) override { m_settle(duration); }
    velmox::Result<Image> read_viewport() override { return m_read(); }
    void moved(std::uint64_t rows) override;

private:
    velmox::platform::WheelScroller m_scroller;
    ReadViewport m_read;
    Settle m_settle;
    Placement m_placement;
    double m_rows_per_click = 0;
    unsigned m_last_clicks = 0;
};

}
