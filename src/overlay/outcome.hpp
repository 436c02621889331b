#pragma once

#include "core/display.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmox_overlay {

using Rect = velmox_core::display::Rect;

// A position in global display points (origin at the top left of the main display, y down).
struct Point {
    double x = 0;
    double y = 0;

    bool operator==(Point const&) const = default;
};

enum class OverlayAction : std::uint8_t {
    Record = 0,
    RecordWithCameraAndMicrophone = 1,
    Cancel = 2,
    Quit = 3,
    Capture = 4,
    // 5 is not assigned.
    ScrollingCapture = 6,
    OpenEditor = 7,
    Undecided = 255,
};

// What the user chose on the overlay. The rectangle is in global points and is only
// meaningful for Record, RecordWithCameraAndMicrophone, Capture and ScrollingCapture.
struct OverlayOutcome {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    OverlayAction action = OverlayAction::Undecided;

    Rect rect() const { return { x, y, width, height }; }
    bool decided() const { return action != OverlayAction::Undecided; }
    bool operator==(OverlayOutcome const&) const = default;
};

enum class SelectionMode : std::uint8_t {
    // The first mouse-up that finishes a selection decides (capture if usable, else cancel).
    DecideOnRelease = 0,
    // Like DecideOnRelease unless Control was held; then the mode becomes Keep.
    ControlKeeps = 1,
    // The selection stays with handles and the toolbar until a key or button decides.
    Keep = 2,
};

// One on-screen window that a selection can snap to or pick.
struct SnapTarget {
    std::optional<std::string> app_name;
    std::optional<std::string> title;
    Rect frame;
    std::uint32_t window_id = 0;

    bool operator==(SnapTarget const&) const = default;
};

// Whether a selection can be captured or recorded: its edges rounded outwards to whole
// points must span at least one point on both axes, so a sliver at a fractional position
// still covers one pixel column or row.
bool is_usable(Rect const& selection);

}
