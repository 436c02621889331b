/*
 * Holds the overlay's shared state and keeps its panels in step with it. Shared::create fills the
 * state from the setup, relayout_toolbar derives the toolbar's frame from the selection, and
 * sync_toolbar_panel shows or hides the panel accordingly. Relayout changes only the state, so a
 * redraw_all has to follow before the screen shows the result.
 */
#include "overlay/state.hpp"

#include "overlay/selection.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace velmox_overlay::state {

namespace {

constexpr char const* log_target = "velmox_overlay::state";

double overlap_area(Rect const& a, Rect const& b)
{
    double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Without this test, two negative extents would multiply to a positive area for displays lying
    // diagonally apart.
    if (width <= 0 || height <= 0)
        return 0;
    return width * height;
}

// The display holding the larger part of the selection (the later one on a tie), else the first.
Rect toolbar_display(std::span<Rect const> display_bounds, Rect const& selection)
{
    std::optional<Rect> best;
    double best_area = 0;
    for (auto const& bounds : display_bounds) {
        double area = overlap_area(bounds, selection);
        if (area > 0 && area >= best_area) {
            best = bounds;
            best_area = area;
        }
    }
    // Taking the front needs a non-empty list, which relayout_toolbar checks before calling.
    return best.value_or(display_bounds.front());
}

}

Countdown Countdown::start(std::uint32_t seconds, Instant now)
{
    // Keeping the end time rather than a running count lets the time left be worked out at any
    // later instant.
    return { now + std::chrono::seconds(seconds), seconds };
}

void OverlayState::relayout_toolbar(std::span<Rect const> display_bounds)
{
    if (mode != SelectionMode::Keep || !selection || !is_usable(*selection) || display_bounds.empty()) {
        toolbar.reset();
        return;
    }
    Rect display = toolbar_display(display_bounds, *selection);
    // Seven buttons give 7 * 44 + 8 = 316 points; the lone stop button gives 52, or 116 with the
    // elapsed time.
    double width = double(velmox_overlay::selection::buttons(recording, camera).size()) * 44 + 8;
    if (recording)
        width += 64; // the elapsed time
    toolbar = velmox_overlay::selection::place_toolbar(*selection, display, width, 40, 6);
}

bool OverlayState::decide_with_selection(OverlayAction action)
{
    // On false the outcome is left untouched, so the caller can still decide otherwise.
    if (!selection || !is_usable(*selection))
        return false;
    outcome = { selection->x, selection->y, selection->width, selection->height, action };
    return true;
}

Shared::Shared(std::vector<DisplayInfo> displays_, Clock clock, DisplayCapturer capturer)
    : displays(std::move(displays_))
    , m_clock(std::move(clock))
    , m_capturer(std::move(capturer))
{
}

std::shared_ptr<Shared> Shared::create(SharedSetup setup)
{
    std::shared_ptr<Shared> shared(new Shared(std::move(setup.displays), std::move(setup.clock), std::move(setup.capturer)));
    OverlayState& state = shared->state;
    state.mode = setup.mode;
    state.flip_height = setup.flip_height;
    state.pointer = setup.pointer;
    if (setup.initial_selection) {
        state.selection = setup.initial_selection;
        // The lookup uses the shared list because the setup's own displays have already been moved
        // from.
        if (auto display = velmox_core::display::display_for_rect(shared->displays, *setup.initial_selection))
            state.selection_display = Rect { display->x, display->y, display->width, display->height };
    }
    // Window frames go in before display bounds, so a window's edge wins over a display's at equal
    // distance.
    for (auto const& target : setup.snap_targets)
        state.snap_rects.push_back(target.frame);
    for (auto const& bounds : shared->display_bounds())
        state.snap_rects.push_back(bounds);
    state.snap_targets = std::move(setup.snap_targets);
    return shared;
}

std::vector<Rect> Shared::display_bounds() const
{
    std::vector<Rect> bounds;
    bounds.reserve(displays.size());
    for (auto const& display : displays)
        bounds.push_back({ display.x, display.y, display.width, display.height });
    return bounds;
}

void Shared::redraw_all()
{
    for (auto const& panel : panels)
        panel->mark_needs_display();
    sync_toolbar_panel();
}

void Shared::redraw_toolbar()
{
    if (toolbar_panel)
        toolbar_panel->mark_needs_display();
}

void Shared::sync_toolbar_panel()
{
    if (!toolbar_panel)
        return;
    // The toolbar stays hidden during a drag or a pending countdown even though its frame is still
    // set in the state.
    bool countdown_pending = state.countdown && state.countdown->pending(now());
    bool visible = state.toolbar && state.mode == SelectionMode::Keep && !state.drag && !countdown_pending;
    if (visible) {
        // The frame is set before the panel is shown, so it does not appear at its old place
        // first.
        toolbar_panel->set_frame(*state.toolbar);
        if (!toolbar_panel->is_visible())
            toolbar_panel->order_front();
        toolbar_panel->mark_needs_display();
        return;
    }
    if (toolbar_panel->is_visible())
        toolbar_panel->order_out();
}

std::vector<std::uint32_t> Shared::window_ids() const
{
    std::vector<std::uint32_t> ids;
    for (auto const& panel : panels)
        ids.push_back(panel->window_number());
    if (toolbar_panel)
        ids.push_back(toolbar_panel->window_number());
    return ids;
}

void Shared::ensure_loupe_snapshot(Point point)
{
    // A 1 x 1 rectangle stands for the point, as the lookup takes rectangles.
    auto display = velmox_core::display::display_for_rect(displays, Rect { point.x, point.y, 1, 1 });
    if (!display)
        return;
    // One snapshot is kept per display id, so later calls for that display return here without
    // another capture.
    bool taken = std::any_of(loupe_snapshots.begin(), loupe_snapshots.end(),
        [&](LoupeSnapshot const& snapshot) { return snapshot.display.id == display->id; });
    if (taken)
        return;
    // The overlay's own windows are passed along for exclusion, so the loupe can show what lies
    // beneath them.
    auto image = m_capturer(Rect { display->x, display->y, display->width, display->height }, window_ids());
    // Nothing is stored on failure, so the next call for this display tries again.
    if (!image) {
        velmox::log::debug(log_target, "loupe snapshot unavailable for display {}: {}", display->id, image.error().full());
        return;
    }
    loupe_snapshots.push_back({ std::move(*image), *display });
}

}
