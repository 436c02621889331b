#pragma once

#include "app/agent/agent.hpp"
#include "overlay/controller.hpp"

namespace velmox_core::capture::scrolling {
struct ScrollingCapture;
}

// The entry of the VelmoxInterface module: everything that needs GTK (the toolkit's set-up,
// the selection overlay, the scrolling capture's review dialog, the agent with its tray menu
// and hot keys), which maps some forty libraries that a command writing a file never uses.
// The executable reaches these only through this table.
namespace velmox::modules {

struct InterfaceModule {
    bool (*initialise_toolkit_once)();

    // An overlay made and used inside the module; the executable's Overlay only holds it.
    std::expected<velmox_overlay::controller::Overlay*, velmox_overlay::controller::PresentError> (*present_overlay)(
        velmox_overlay::SelectionMode, std::optional<velmox_overlay::Rect>, velmox_overlay::controller::Services);
    void (*delete_overlay)(velmox_overlay::controller::Overlay*);
    velmox_overlay::OverlayOutcome (*run_overlay)(velmox_overlay::controller::Overlay&);
    velmox_core::library::CaptureMetadata (*overlay_capture_context)(velmox_overlay::controller::Overlay&, velmox_overlay::Rect const&);
    void (*begin_recording)(velmox_overlay::controller::Overlay&);
    void (*close_overlay)(velmox_overlay::controller::Overlay&);
    std::shared_ptr<velmox_overlay::state::Shared> const& (*overlay_shared)(velmox_overlay::controller::Overlay const&);
    std::optional<std::string> const& (*overlay_source_application)(velmox_overlay::controller::Overlay const&);
    velmox_overlay::controller::Services (*platform_services)();

    Result<bool> (*review_scrolling_capture)(velmox_core::capture::scrolling::ScrollingCapture const&);

    Result<> (*run_agent)(agent::OpenFirstAction);
};

}

extern "C" velmox::modules::InterfaceModule const* velmox_interface_module();
