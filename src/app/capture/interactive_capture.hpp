#pragma once

#include "app/cli/cli.hpp"
#include "core/display.hpp"
#include "overlay/outcome.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>

namespace velmox_overlay::controller {
class Overlay;
}

// The interactive capture: the selection overlay, then what the user chose on it. What runs
// for the root command and for the agent's capture child.
namespace velmox::capture {

// Shows the overlay (another overlay already active fails with the overlay's own message),
// waits for the user's choice and carries it out: a still
// delivered with `delivery`, a scrolling capture after its review, a recording, the library
// in the editor, cancel ("cancelled" on standard output) or quitting the agent. With
// `print_only` only the chosen rectangle is printed and no permission is needed; without
// it, an unreadable screen fails before anything is shown. The overlay never outlives a
// failure. Main thread.
Result<> run_interactive_capture(cli::CaptureArgs const& capture, cli::Delivery const& delivery);

// Carries out the choices that end the overlay without a capture or a recording, the
// same for every command that shows it: cancel ("cancelled"), quitting the agent and the
// library in the editor, whose saves go out as `delivery` says. None, with the overlay
// still shown, for a capture or a recording.
std::optional<Result<>> leave_overlay(velmox_overlay::controller::Overlay& overlay, velmox_overlay::OverlayAction action,
    cli::Delivery const& delivery);

// "x,y,w,h", each the nearest whole number, as --print-only prints a rectangle.
std::string format_region(velmox_core::display::Rect const& rect);

}
