#include "app/cli/rect.hpp"
#include "app/commands/commands.hpp"
#include "app/delivery/delivery.hpp"
#include "core/capture/still.hpp"
#include "platform/screen_access.hpp"

#include <chrono>
#include <cmath>
#include <fmt/core.h>

namespace velmox::application {

// The capture code works in finite points; "inf" and "nan" read as numbers, so they are
// turned away here with a message of their own.
static Result<velmox_core::display::Rect> finite_rect(std::string_view text)
{
    auto rect = TRY(cli::parse_rect(text));
    for (double value : { rect.x, rect.y, rect.width, rect.height }) {
        if (!std::isfinite(value))
            return fail(fmt::format("rect components must be finite numbers (got {})", text));
    }
    return rect;
}

Result<> shot_command(cli::Shot const& shot)
{
    if (!platform::screen_access::root_window_readable())
        return fail("Screen Recording is off. Open Velmox Settings > Setup and choose “Allow access” before capturing.");
    auto const displays = velmox_core::display::active_displays();
    velmox_core::display::Rect region;
    if (shot.rect) {
        region = TRY(finite_rect(*shot.rect));
    } else {
        if (displays.empty())
            return fail("no active displays");
        auto const& first = displays.front();
        region = { first.x, first.y, first.width, first.height };
    }

    auto const started = std::chrono::steady_clock::now();
    velmox_core::capture::StillRequest request { .excluded_window_ids = {}, .rect = region, .shows_cursor = shot.delivery.cursor };
    auto capture = TRY(velmox_core::capture::capture_still(request, displays));
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return delivery::deliver_capture(capture, shot.delivery, std::uint64_t(elapsed.count()), false, {});
}

}
