#pragma once

#include "core/library/capture_metadata.hpp"
#include "overlay/outcome.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmox_overlay {

// One window of the window list as the overlay needs it, front window first; the
// controller fills it from the platform's window list.
struct ShareableWindow {
    Rect frame;        // global points
    std::uint32_t window_id = 0;
    std::optional<std::string> app_name; // the owning application's name
    std::optional<std::string> title;
    bool on_screen = false;
};

// The windows a selection can snap to: those on screen and at least 40 points wide and
// high, in list order. Without a window list (the error is logged) there are none.
std::vector<SnapTarget> collect_snap_targets(velmox::Result<std::vector<ShareableWindow>> const& windows);

// Where a capture of `rect` came from, given snap targets collected afresh (windows may have
// closed since the overlay opened). The chosen window wins while it still exists;
// otherwise a window whose frame matches the rectangle within 2 points on every edge,
// preferring one of the source application, and only when that choice is unambiguous.
velmox_core::library::CaptureMetadata capture_context(std::span<SnapTarget const> targets,
    std::optional<std::uint32_t> chosen_window_id, std::optional<std::string> const& source_application, Rect const& rect);

}
