// Presents the selection overlay on $DISPLAY, runs it until the user decides and prints the
// outcome and the capture's window, so that tests can drive a real overlay with xdotool.
//
//   velmox_overlay_probe decide|keep READY_FILE
//
// READY_FILE is created once the overlay covers the screen and holds the pointer and keyboard.
// Output: "action A rect X Y W H", then "window ID title TITLE app APP" ("-" for none).
// Exit status 0, 3 when another overlay is active, 1 on any other failure.

#include "overlay/controller.hpp"

#include "platform/log.hpp"

#include <cstdio>
#include <fmt/core.h>
#include <fstream>
#include <string_view>

using namespace velmox_overlay;
using namespace velmox_overlay::controller;

int main(int argc, char** argv)
{
    if (argc != 3) {
        fmt::print(stderr, "usage: velmox_overlay_probe decide|keep READY_FILE\n");
        return 2;
    }
    velmox::log::install({ .filter = "warn" });
    SelectionMode mode = std::string_view(argv[1]) == "keep" ? SelectionMode::Keep : SelectionMode::DecideOnRelease;

    auto overlay = Overlay::present(mode);
    if (!overlay) {
        fmt::print(stderr, "error: {}\n", to_error(overlay.error()).full());
        return std::holds_alternative<OverlayAlreadyActive>(overlay.error()) ? 3 : 1;
    }
    std::ofstream(argv[2]) << "ready\n";

    auto outcome = overlay->run();
    fmt::print("action {} rect {} {} {} {}\n", int(outcome.action), outcome.x, outcome.y, outcome.width, outcome.height);
    auto context = overlay->capture_context(outcome.rect());
    fmt::print("window {} title {} app {}\n", context.source_window_id ? fmt::format("{}", *context.source_window_id) : "-",
        context.window_title.value_or("-"), context.source_app.value_or("-"));
    std::fflush(stdout);
    std::move(*overlay).dismiss();
    return 0;
}
