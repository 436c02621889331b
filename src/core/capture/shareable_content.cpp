/*
 * Lists monitors and windows and puts both into global points. Either listing failing ends the
 * call, so a caller never gets half a result.
 */
#include "core/capture/shareable_content.hpp"

#include "platform/display_list.hpp"
#include "platform/window_list.hpp"

namespace velmox_core::capture {

velmox::Result<ShareableContent> shareable_content()
{
    auto monitors = TRY_CONTEXT(velmox::platform::list_monitors(), "could not enumerate shareable content");
    auto windows = TRY_CONTEXT(velmox::platform::list_windows(), "could not enumerate shareable content");
    ShareableContent content;
    for (auto const& display : display::displays_from_monitors(monitors))
        content.displays.push_back({ display.id, { display.x, display.y, display.width, display.height } });
    auto const* main = display::main_monitor(monitors);
    // Windows arrive in root pixels, so the main display's corner is subtracted: root x 2000 with
    // the main display at 1920 becomes 80. Without a main display nothing is subtracted.
    double origin_x = main ? main->bounds.x : 0;
    double origin_y = main ? main->bounds.y : 0;
    for (auto& window : windows) {
        content.windows.push_back({
            window.id,
            { window.frame.x - origin_x, window.frame.y - origin_y, double(window.frame.width), double(window.frame.height) },
            std::move(window.title),
            std::move(window.application),
            window.viewable,
        });
    }
    return content;
}

}
