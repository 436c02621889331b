#pragma once

#include "overlay/outcome.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The pure geometry of the selection overlay, in global points. Nothing here keeps state
// or calls a platform service.
namespace velmox_overlay::selection {

// Handles, clockwise from the top-left corner; Inside moves the whole rectangle.
namespace handle {
inline constexpr std::uint8_t TopLeft = 0;
inline constexpr std::uint8_t Top = 1;
inline constexpr std::uint8_t TopRight = 2;
inline constexpr std::uint8_t Right = 3;
inline constexpr std::uint8_t BottomRight = 4;
inline constexpr std::uint8_t Bottom = 5;
inline constexpr std::uint8_t BottomLeft = 6;
inline constexpr std::uint8_t Left = 7;
inline constexpr std::uint8_t Inside = 8;
inline constexpr std::uint8_t None = 255;
}

// The handle of `rect` under `point`: 0 to 8, or -1 for none. Edge handles are hit only near
// their midpoints; corners win over midpoints when the rectangle is small.
int hit_test(Rect const& rect, Point point, double tolerance);

struct DragOptions {
    bool keep_aspect = false; // keep the start rectangle's width / height
    bool from_centre = false; // resize about the centre
};

// The rectangle after dragging `handle` of `start` by (dx, dy). Never smaller than 8 x 8.
Rect apply_drag(Rect const& start, std::uint8_t handle, DragOptions options, double dx, double dy);

struct SnapResult {
    std::optional<double> guide_x; // x of the vertical edge snapped to
    std::optional<double> guide_y; // y of the horizontal edge snapped to
    Rect rect;

    bool operator==(SnapResult const&) const = default;
};

// Snaps the edges that `handle` moves to the nearest edge of `snap_rects` within `threshold`;
// on equal distances the earlier rectangle wins.
SnapResult snap_for_handle(Rect const& rect, std::uint8_t handle, std::span<Rect const> snap_rects, double threshold);

// The toolbar's frame beside `selection` on `display`: below, above, right or left of it,
// else inside the selection's bottom.
Rect place_toolbar(Rect const& selection, Rect const& display, double width, double height, double gap);

enum class ToolbarButtonKind : std::uint8_t {
    CaptureNow = 0,
    CaptureAfterCountdown = 1,
    Record = 2,
    ToggleCamera = 3,
    ScrollingCapture = 4,
    StartOver = 5,
    Cancel = 6,
};

struct ToolbarButton {
    std::string glyph;
    std::string label; // shown while the pointer rests on the button
    ToolbarButtonKind kind;
    bool active = false;

    bool operator==(ToolbarButton const&) const = default;
};

// The toolbar's buttons from left to right: the stop button alone while recording.
std::vector<ToolbarButton> buttons(bool recording, bool camera);

}
