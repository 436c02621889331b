#pragma once

#include "core/display.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox_core::capture {

// A display that can be captured.
struct ShareableDisplay {
    std::uint32_t display_id = 0;
    display::Rect frame; // global points

    bool operator==(ShareableDisplay const&) const = default;
};

// A top-level window. Title and application name come from the window's owner and are
// cleaned text (valid UTF-8, no control characters), never trusted.
struct ShareableWindow {
    std::uint32_t window_id = 0;
    display::Rect frame; // global points, decorations included
    std::optional<std::string> title;
    std::optional<std::string> app_name;
    bool on_screen = false;

    bool operator==(ShareableWindow const&) const = default;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays; // main display first, as active_displays
    std::vector<ShareableWindow> windows;   // front window first
};

// The displays and windows that can be captured, read afresh. Fails with
// "could not enumerate shareable content: " and the cause. Main thread normally; any thread.
velmox::Result<ShareableContent> shareable_content();

}
