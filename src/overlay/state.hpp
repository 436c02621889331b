#pragma once

#include "core/display.hpp"
#include "core/image.hpp"
#include "overlay/outcome.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The state that the overlay's controller and every panel's view share. Main thread only.
namespace velmox_overlay::state {

using velmox_core::display::DisplayInfo;

// An instant on the monotonic uptime clock.
using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

// Captures a whole display (its bounds in global points) without the pointer, leaving out
// the given windows. Fills the loupe's snapshots.
using DisplayCapturer = std::function<velmox::Result<velmox_core::Image>(Rect const& bounds, std::span<std::uint32_t const> excluded_windows)>;

struct Countdown {
    Instant deadline;
    std::uint32_t seconds = 0;

    static Countdown start(std::uint32_t seconds, Instant now);
    // A countdown whose deadline has been reached is no longer pending.
    bool pending(Instant now) const { return now < deadline; }

    bool operator==(Countdown const&) const = default;
};

// One gesture from a mouse-down to its mouse-up.
struct Drag {
    std::optional<std::size_t> pressed_window; // index into snap_targets
    Point anchor;                              // the press location
    Rect start;                                // selection at the press; zero-size at anchor when creating
    bool creating = false;
    bool control = false;     // Control held at the press or at any moment since
    std::uint8_t handle = 4;  // handle being dragged; 4 when creating

    bool operator==(Drag const&) const = default;
};

struct OverlayState {
    std::optional<Rect> selection;
    std::optional<Rect> selection_display; // confines the selection while dragged or nudged
    std::optional<Point> pointer;
    std::optional<std::size_t> hovered_window;
    std::optional<std::size_t> cycled_window;
    std::optional<double> guide_x;
    std::optional<double> guide_y;
    std::optional<double> aspect_lock; // width / height
    std::optional<Rect> toolbar;
    std::optional<Drag> drag;
    std::vector<Rect> snap_rects;        // window frames, then every display's bounds
    std::vector<SnapTarget> snap_targets;
    std::optional<std::uint32_t> chosen_window_id;
    std::optional<Countdown> countdown;
    std::optional<Instant> recording_started;
    OverlayOutcome outcome;
    double flip_height = 0; // height of the main display
    bool recording = false;
    bool camera = false;
    bool help_visible = false;
    SelectionMode mode = SelectionMode::DecideOnRelease;
    std::uint8_t hovered_button = 255;
    std::uint8_t hovered_handle = 255;

    // Places the toolbar beside a usable selection in Keep mode, on the display holding
    // most of it; clears it otherwise.
    void relayout_toolbar(std::span<Rect const> display_bounds);

    // Writes the selection into the outcome with `action` when it is usable; reports whether it did.
    bool decide_with_selection(OverlayAction action);
};

struct LoupeSnapshot {
    velmox_core::Image image;
    DisplayInfo display;
};

// A panel of the overlay as the shared state sees it: the full-screen panel of one display,
// or the toolbar panel. Frames are in global points.
class Panel {
public:
    virtual ~Panel() = default;
    virtual void mark_needs_display() = 0;
    virtual std::uint32_t window_number() const = 0;
    virtual bool is_visible() const = 0;
    virtual void set_frame(Rect const& frame) = 0;
    virtual void order_front() = 0;
    virtual void order_out() = 0;
};

struct SharedSetup {
    std::vector<DisplayInfo> displays; // the active displays, in display-list order
    SelectionMode mode = SelectionMode::DecideOnRelease;
    double flip_height = 0;
    std::optional<Point> pointer;
    std::optional<Rect> initial_selection;
    std::vector<SnapTarget> snap_targets;
    Clock clock;
    DisplayCapturer capturer;
};

// Held through std::shared_ptr by the controller and every view. Main thread only; a
// handler finishes its change to `state` before calling redraw_all, which reads it.
class Shared {
public:
    // Fresh state for a presented overlay: the snap rectangles are the targets' frames
    // followed by every display's bounds.
    static std::shared_ptr<Shared> create(SharedSetup setup);

    std::vector<DisplayInfo> const displays;
    OverlayState state;
    std::vector<LoupeSnapshot> loupe_snapshots; // at most one per display id
    std::vector<std::shared_ptr<Panel>> panels; // one per screen; emptied by close
    std::shared_ptr<Panel> toolbar_panel;

    Instant now() const { return m_clock(); }
    std::vector<Rect> display_bounds() const;

    void redraw_all();
    void redraw_toolbar();
    void sync_toolbar_panel();
    // The overlay's own windows, to leave out of captures: every selection panel, then the toolbar panel.
    std::vector<std::uint32_t> window_ids() const;
    // Takes a snapshot of the display under `point` for the loupe, once per display; a failed
    // capture is logged and tried again on the next call.
    void ensure_loupe_snapshot(Point point);

private:
    Shared(std::vector<DisplayInfo> displays, Clock clock, DisplayCapturer capturer);

    Clock m_clock;
    DisplayCapturer m_capturer;
};

}
