// Presents the selection overlay on $DISPLAY, runs it until the user decides and prints the
// outcome and the capture's window, so that tests can drive a real overlay with xdotool.
//
//   velmox_overlay_probe decide|keep|record READY_FILE
//
// READY_FILE is created once the overlay covers the screen and holds the pointer and keyboard.
// Output: "action A rect X Y W H", then "window ID title TITLE app APP" ("-" for none).
// In record mode a decided record action turns the overlay into the recording toolbar
// (READY_FILE.recording is created) and runs it until stopped; "stopped action A" follows,
// READY_FILE.stopped is created, and the overlay stays up until READY_FILE.done exists.
// Exit status 0, 3 when another overlay is active, 1 on any other failure.

#include "overlay/controller.hpp"

#include "platform/log.hpp"

#include <cstdio>
#include <fmt/core.h>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

using namespace velmox_overlay;
using namespace velmox_overlay::controller;

int main(int argc, char** argv)
{
    if (argc != 3) {
        fmt::print(stderr, "usage: velmox_overlay_probe decide|keep|record READY_FILE\n");
        return 2;
    }
    velmox::log::install({ .filter = "warn" });
    std::string_view const requested = argv[1];
    bool const record = requested == "record";
    SelectionMode mode = requested == "keep" || record ? SelectionMode::Keep : SelectionMode::DecideOnRelease;
    std::string const ready = argv[2];

    auto overlay = Overlay::present(mode);
    if (!overlay) {
        fmt::print(stderr, "error: {}\n", to_error(overlay.error()).full());
        return std::holds_alternative<OverlayAlreadyActive>(overlay.error()) ? 3 : 1;
    }
    std::ofstream(ready) << "ready\n";

    auto outcome = overlay->run();
    fmt::print("action {} rect {} {} {} {}\n", int(outcome.action), outcome.x, outcome.y, outcome.width, outcome.height);
    auto context = overlay->capture_context(outcome.rect());
    fmt::print("window {} title {} app {}\n", context.source_window_id ? fmt::format("{}", *context.source_window_id) : "-",
        context.window_title.value_or("-"), context.source_app.value_or("-"));
    std::fflush(stdout);
    if (record && outcome.action == OverlayAction::Record) {
        overlay->begin_recording();
        std::ofstream(ready + ".recording") << "recording\n";
        auto const stopped = overlay->run();
        fmt::print("stopped action {}\n", int(stopped.action));
        std::fflush(stdout);
        std::ofstream(ready + ".stopped") << "stopped\n";
        // The toolbar stays while the caller finishes the movie.
        while (!std::filesystem::exists(ready + ".done"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::move(*overlay).dismiss();
    return 0;
}
