#pragma once

#include "core/display.hpp"
#include "core/image.hpp"
#include "platform/error.hpp"
#include "platform/screen_geometry.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core::capture {

// What to capture.
struct StillRequest {
    std::vector<std::uint32_t> excluded_window_ids; // windows to leave out (the overlay's panels)
    display::Rect rect;                             // global points
    bool shows_cursor = false;
};

struct StillCapture {
    Image image;
    display::Rect rect; // what was captured: the request's rectangle widened to whole points and clipped to its display
    double scale = 1.0; // the display's; the image is rect's size times the scale
};

// Where a still is taken: the display holding most of the widened rectangle, and the part
// of the rectangle on it.
struct StillArea {
    display::DisplayInfo display;
    display::Rect rect; // global points, whole numbers
};

// Widens the rectangle to whole points and clips it to the display it overlaps most. Fails
// with "selection is empty (W×H)" or "selection does not overlap any active display".
velmox::Result<StillArea> still_area(display::Rect const& rect, std::span<display::DisplayInfo const> displays);

// Where an area's pixels lie on the X screen: `width` × `height` root pixels from the
// area's top-left corner. Fails with "could not enumerate shareable content: …" or
// "display N is not available for capture" when its display went away.
velmox::Result<velmox::platform::ScreenRect> screen_area(StillArea const& area, int width, int height);

// Captures a rectangle of the screen as a still, leaving out the given windows. `displays`
// is the current display list (active_displays). Fails with the messages of still_area,
// "could not enumerate shareable content: …", "display N is not available for capture" or
// "capture failed: …". Runs on the caller's thread and blocks for the X round trips.
velmox::Result<StillCapture> capture_still(StillRequest const& request, std::span<display::DisplayInfo const> displays);

}
