/*
 * Takes one still of a given rectangle or of the first display and hands it to delivery, after the
 * permission check has passed.
 */
#include "app/capture/screen_permission.hpp"
#include "app/cli/rect.hpp"
#include "app/commands/commands.hpp"
#include "app/delivery/delivery.hpp"
#include "core/capture/still.hpp"

#include <chrono>

namespace velmox::application {

Result<> shot_command(cli::Shot const& shot)
{
    TRY(capture::require_screen_capture());
    auto const displays = velmox_core::display::active_displays();
    velmox_core::display::Rect region;
    if (shot.rect) {
        // parse_rect refuses non-finite components too, which capture cannot work with.
        region = TRY(cli::parse_rect(*shot.rect));
    } else {
        if (displays.empty())
            return fail("no active displays");
        auto const& first = displays.front();
        // Keeps the display's own origin, which need not be (0,0).
        region = { first.x, first.y, first.width, first.height };
    }

    // Times the capture alone, on a clock that wall-time changes do not affect.
    auto const started = std::chrono::steady_clock::now();
    velmox_core::capture::StillRequest request { .excluded_window_ids = {}, .rect = region, .shows_cursor = shot.delivery.cursor };
    auto capture = TRY(velmox_core::capture::capture_still(request, displays));
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The false means the editor opens only when the delivery options ask for it; the metadata is
    // empty.
    return delivery::deliver_capture(capture, shot.delivery, std::uint64_t(elapsed.count()), false, {});
}

}
