/*
 * Fills the table of function pointers through which the executable reaches the overlay, the
 * scrolling review and the agent. Control enters by velmox_interface_module, the one symbol here
 * with C linkage, and goes on through the table's pointers. An overlay allocated by
 * present_overlay must go back through delete_overlay, so that both happen inside this module.
 */
#include "app/interface/module.hpp"

#include "app/capture/scrolling_review.hpp"
#include "platform/main_loop.hpp"

namespace velmox::modules {

using velmox_overlay::controller::Overlay;
using velmox_overlay::controller::PresentError;

static std::expected<Overlay*, PresentError> present_overlay(velmox_overlay::SelectionMode mode,
    std::optional<velmox_overlay::Rect> initial_selection, velmox_overlay::controller::Services services)
{
    auto presented = Overlay::present(mode, initial_selection, std::move(services));
    if (!presented)
        return std::unexpected(std::move(presented).error());
    // Moved to the heap because the table hands out a plain pointer; the caller owns it until
    // delete_overlay.
    return new Overlay(std::move(*presented));
}

// Designated initialisers must follow the order of InterfaceModule's members. The lambdas that
// return references spell out their types, as a deduced type would be a copy and not fit the
// pointer.
static InterfaceModule const table {
    .initialise_toolkit_once = &platform::initialise_toolkit_once,
    .present_overlay = &present_overlay,
    .delete_overlay = [](Overlay* overlay) { delete overlay; },
    .run_overlay = [](Overlay& overlay) { return overlay.run(); },
    .overlay_capture_context = [](Overlay& overlay, velmox_overlay::Rect const& rect) { return overlay.capture_context(rect); },
    .begin_recording = [](Overlay& overlay) { overlay.begin_recording(); },
    .close_overlay = [](Overlay& overlay) { overlay.close(); },
    .overlay_shared = [](Overlay const& overlay) -> std::shared_ptr<velmox_overlay::state::Shared> const& { return overlay.shared(); },
    .overlay_source_application = [](Overlay const& overlay) -> std::optional<std::string> const& { return overlay.source_application(); },
    .platform_services = &velmox_overlay::controller::platform_services,
    .review_scrolling_capture = &capture::review_scrolling_capture,
    .run_agent = &agent::run,
};

}

extern "C" velmox::modules::InterfaceModule const* velmox_interface_module()
{
    return &velmox::modules::table;
}
