/*
 * Pumps platform events in short waits, first while the page loads and then for a settling time,
 * which a load timeout skips.
 */
#include "editor/window/first_paint.hpp"

#include "platform/log.hpp"

#include <algorithm>

namespace velmox_editor::window {

using Clock = std::chrono::steady_clock;

void prepare_editor_first_paint(session::PlatformPort& platform, session::WebViewPort const& web_view)
{
    auto const deadline = Clock::now() + first_paint_load_limit;
    while (web_view.is_loading() && Clock::now() < deadline)
        platform.pump_events_for(first_paint_event_wait);
    // Asked again, because the loop also ends when the page finishes just at the deadline.
    if (web_view.is_loading()) {
        velmox::log::warn("velmox_editor::window", "editor navigation did not finish before first-paint timeout");
        return;
    }
    velmox::log::debug("velmox::startup", "page loaded");
    auto const settled = Clock::now() + first_paint_settle;
    for (auto now = Clock::now(); now < settled; now = Clock::now()) {
        // Rounded up, since 0.4 ms left would otherwise become a wait of 0.
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(settled - now);
        platform.pump_events_for(std::min(left, first_paint_event_wait));
    }
}

}
