#include "app/capture/interactive_capture.hpp"

#include "app/capture/scrolling_review.hpp"
#include "app/delivery/agent_parent.hpp"
#include "app/delivery/delivery.hpp"
#include "app/delivery/editor.hpp"
#include "app/recording/record.hpp"
#include "core/capture/scrolling/scrolling.hpp"
#include "core/capture/still.hpp"
#include "overlay/controller.hpp"
#include "platform/x_display.hpp"
#include "app/capture/screen_permission.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fmt/core.h>

namespace velmox::capture {

using velmox_overlay::OverlayAction;
using velmox_overlay::SelectionMode;
using velmox_overlay::controller::Overlay;

static void print_line(std::string_view line)
{
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

std::string format_region(velmox_core::display::Rect const& rect)
{
    // Adding zero turns a rounded -0 into 0, so a selection a fraction left of the main
    // display's edge does not print "-0".
    auto whole = [](double value) { return std::nearbyint(value) + 0.0; };
    return fmt::format("{:.0f},{:.0f},{:.0f},{:.0f}", whole(rect.x), whole(rect.y), whole(rect.width), whole(rect.height));
}

// The recording actions keep the overlay as the recording's toolbar.
static Result<> record_from_overlay(Overlay overlay, velmox_core::display::Rect const& rect, OverlayAction action)
{
    // No duration, paths, script, GIF or system audio; the pointer shown at 60 frames a second.
    cli::Record options;
    options.fps = 60;
    options.presenter = action == OverlayAction::RecordWithCameraAndMicrophone;
    return recording::record_session(rect, std::move(overlay), options);
}

std::optional<Result<>> leave_overlay(Overlay& overlay, OverlayAction action, cli::Delivery const& delivery)
{
    switch (action) {
    case OverlayAction::Cancel:
    case OverlayAction::Undecided: // never returned; taken as the user walking away
        std::move(overlay).dismiss();
        print_line("cancelled");
        return Result<> {};
    case OverlayAction::Quit:
        std::move(overlay).dismiss();
        delivery::terminate_agent_parent();
        return Result<> {};
    case OverlayAction::OpenEditor:
        std::move(overlay).dismiss();
        return delivery::run_editor_command(delivery, delivery::EditorView::Library);
    case OverlayAction::Capture:
    case OverlayAction::ScrollingCapture:
    case OverlayAction::Record:
    case OverlayAction::RecordWithCameraAndMicrophone:
        break;
    }
    return std::nullopt;
}

// A still, or a scrolling capture once the user has reviewed it, delivered as the command
// line asked.
static Result<> capture_and_deliver(Overlay overlay, OverlayAction action, velmox_core::display::Rect const& rect,
    cli::CaptureArgs const& options, cli::Delivery const& delivery)
{
    auto const started = std::chrono::steady_clock::now();
    auto const displays = velmox_core::display::active_displays();
    auto const metadata = TRY(delivery::capture_context(overlay.capture_context(rect)));

    bool const scrolling = action == OverlayAction::ScrollingCapture;
    // The overlay stays on screen while the still is taken; its windows are left out by id.
    velmox_core::capture::StillRequest request {
        .excluded_window_ids = overlay.shared()->window_ids(),
        .rect = rect,
        // Scrolling stitches many viewports; a pointer in them would be repeated or break a seam.
        .shows_cursor = !scrolling && delivery.cursor,
    };
    auto captured = velmox_core::capture::capture_still(request, displays);
    // The scrolling capture posts wheel events to what lies under the selection, and every
    // delivery may open other windows: nothing may stay covered by the overlay.
    std::move(overlay).dismiss();
    auto still = TRY(std::move(captured));

    if (scrolling) {
        auto stitched = TRY(velmox_core::capture::scrolling::capture_scrolling(std::move(still), request, displays));
        bool const kept = TRY(review_scrolling_capture(stitched));
        if (!kept) {
            print_line("scrolling capture discarded — nothing was saved");
            return {};
        }
        // The clean image goes on; the one with the rules was only for the review.
        still = velmox_core::capture::StillCapture { std::move(stitched.image), stitched.rect, stitched.scale };
    }

    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return delivery::deliver_capture(still, delivery, std::uint64_t(elapsed.count()), !options.instant, metadata);
}

Result<> run_interactive_capture(cli::CaptureArgs const& capture, cli::Delivery const& delivery)
{
    // Printing a rectangle needs no permission, but still the display.
    if (capture.print_only)
        TRY(platform::check_x_display());
    else
        TRY(require_screen_capture());

    auto const mode = capture.instant ? SelectionMode::DecideOnRelease : SelectionMode::ControlKeeps;
    auto presented = Overlay::present(mode);
    if (!presented)
        return fail(velmox_overlay::controller::to_error(presented.error()));
    auto overlay = std::move(*presented);
    auto const outcome = overlay.run();
    auto const rect = outcome.rect();

    if (auto left = leave_overlay(overlay, outcome.action, delivery))
        return std::move(*left);
    if (capture.print_only) {
        std::move(overlay).dismiss();
        print_line(format_region(rect));
        return {};
    }

    if (outcome.action == OverlayAction::Record || outcome.action == OverlayAction::RecordWithCameraAndMicrophone)
        return record_from_overlay(std::move(overlay), rect, outcome.action);
    return capture_and_deliver(std::move(overlay), outcome.action, rect, capture, delivery);
}

}
