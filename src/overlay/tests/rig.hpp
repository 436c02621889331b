/*
 * Builds the overlay's shared state without real windows, so tests can drive it and inspect what
 * it asked for. Rig hands the state fake panels plus a clock and a capturer that call back into
 * the Rig, so a test sets now or capture_fails, acts on the state and then reads the recorded
 * calls. The state holds pointers to the same panels as the Rig, which keeps their concrete type
 * for inspection. The printers give GoogleTest readable failure messages.
 */
#pragma once

#include "overlay/state.hpp"
#include "overlay/view.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace velmox_core::display {
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace that
// Rect belongs to.
inline void PrintTo(Rect const& r, std::ostream* out)
{
    *out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
}

namespace velmox_overlay {
inline void PrintTo(Point const& p, std::ostream* out)
{
    *out << "(" << p.x << ", " << p.y << ")";
}
}

namespace velmox_overlay::test {

using state::DisplayInfo;
using state::Instant;

// Records what the shared state asks of a panel.
struct FakePanel : state::Panel {
    explicit FakePanel(std::uint32_t number_)
        : number(number_)
    {
    }
    void mark_needs_display() override { ++marks; }
    std::uint32_t window_number() const override { return number; }
    bool is_visible() const override { return visible; }
    void set_frame(Rect const& frame_) override { frame = frame_; }
    void order_front() override { visible = true; }
    void order_out() override { visible = false; }

    std::uint32_t number;
    // Counted per panel; Rig::redraws reads the first selection panel only, so marks on the
    // toolbar panel do not show up there.
    int marks = 0;
    bool visible = false;
    // Empty until set_frame is first called, which tells "never placed" apart from a zero frame.
    std::optional<Rect> frame;
};

inline std::vector<DisplayInfo> two_displays()
{
    // The displays touch at x = 1920 but differ in height and scale, so mixing them up changes the
    // results.
    return { { 0, 0, 1920, 1080, 1.0, 1 }, { 1920, 0, 1280, 1024, 2.0, 2 } };
}

// A presented overlay without a window: two selection panels, a toolbar panel, a clock that
// only moves when told, and a display capturer that records its calls.
class Rig {
public:
    Rig(SelectionMode mode, std::vector<DisplayInfo> displays = two_displays(), std::vector<SnapTarget> targets = {}, std::optional<Point> pointer = std::nullopt)
    {
        shared = state::Shared::create({
            .displays = std::move(displays),
            .mode = mode,
            .flip_height = 1080,
            .pointer = pointer,
            .initial_selection = std::nullopt,
            .snap_targets = std::move(targets),
            .clock = [this] { return now; },
            .capturer = [this](Rect const& bounds, std::span<std::uint32_t const> excluded) -> velmox::Result<velmox_core::Image> {
                // Recorded before the failure check, so refused captures count too. The bounds
                // accumulate over calls, while the excluded windows are those of the latest call.
                captured.push_back(bounds);
                excluded_windows.assign(excluded.begin(), excluded.end());
                if (capture_fails)
                    return velmox::fail("could not capture the display: no access");
                // One pixel per point whatever the display's scale, with fractions of the size
                // dropped by the casts.
                return velmox_core::Image::blank(std::uint32_t(bounds.width), std::uint32_t(bounds.height));
            },
        });
        // Two selection panels are made however many displays are passed. Their numbers differ
        // from the toolbar's 200, so excluded_windows shows which panels were left out.
        for (std::uint32_t number : { 101u, 102u }) {
            selection_panels.push_back(std::make_shared<FakePanel>(number));
            shared->panels.push_back(selection_panels.back());
        }
        toolbar_panel = std::make_shared<FakePanel>(200);
        shared->toolbar_panel = toolbar_panel;
    }
    // The clock and capturer hold this Rig's address, so a copy would still read and write the
    // original. For the same reason the shared state must not be used after the Rig is gone.
    Rig(Rig const&) = delete;
    Rig& operator=(Rig const&) = delete;

    state::OverlayState& state() { return shared->state; }
    // How many times the panels were asked to redraw.
    int redraws() const { return selection_panels.front()->marks; }

    // Time stands still until a test assigns a new value here.
    Instant now {};
    bool capture_fails = false;
    std::vector<Rect> captured;
    std::vector<std::uint32_t> excluded_windows;
    std::shared_ptr<state::Shared> shared;
    std::vector<std::shared_ptr<FakePanel>> selection_panels;
    std::shared_ptr<FakePanel> toolbar_panel;
};

}
