/*
 * Computes how a selection rectangle reacts to the pointer and where its toolbar goes. A drag
 * starts with hit_test, which names the handle; apply_drag then resizes or moves the start
 * rectangle, and snap_for_handle pulls the edges which that handle moves onto nearby ones. The
 * four edge predicates tie these steps together, so resizing and snapping agree on which edges a
 * handle owns. Coordinates have y growing downwards, so the top edge is the smaller y.
 */
#include "overlay/selection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmox_overlay::selection {

namespace {

// A corner handle satisfies one horizontal and one vertical predicate, a midpoint handle just one
// of the four, and Inside or None none of them.
bool moves_left(std::uint8_t h) { return h == handle::TopLeft || h == handle::BottomLeft || h == handle::Left; }
bool moves_right(std::uint8_t h) { return h == handle::TopRight || h == handle::Right || h == handle::BottomRight; }
bool moves_top(std::uint8_t h) { return h == handle::TopLeft || h == handle::Top || h == handle::TopRight; }
bool moves_bottom(std::uint8_t h) { return h == handle::BottomRight || h == handle::Bottom || h == handle::BottomLeft; }

constexpr double minimum_size = 8;

// The candidate nearest to `value` within `threshold`; the earlier one wins a tie.
std::optional<double> nearest(std::span<double const> candidates, double value, double threshold)
{
    std::optional<double> best;
    double best_distance = 0;
    for (double candidate : candidates) {
        double distance = std::abs(candidate - value);
        // A distance equal to the threshold still counts as near.
        if (distance > threshold)
            continue;
        // The strict comparison is what keeps the earlier candidate on a tie.
        if (!best || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

bool inside(Rect const& r, Rect const& display)
{
    return r.x >= display.x && r.y >= display.y && r.x + r.width <= display.x + display.width
        && r.y + r.height <= display.y + display.height;
}

// Rectangles that merely share an edge do not intersect, so a toolbar may touch the selection.
bool intersects(Rect const& a, Rect const& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}

int hit_test(Rect const& rect, Point point, double tolerance)
{
    double right = rect.x + rect.width;
    double bottom = rect.y + rect.height;
    auto near = [&](double a, double b) { return std::abs(a - b) <= tolerance; };
    bool near_left = near(point.x, rect.x);
    bool near_right = near(point.x, right);
    bool near_centre_x = near(point.x, rect.x + rect.width / 2);
    bool near_top = near(point.y, rect.y);
    bool near_bottom = near(point.y, bottom);
    bool near_centre_y = near(point.y, rect.y + rect.height / 2);

    // Corners are tested first because on a small rectangle a point can be near several handles:
    // on a 10 x 10 one with tolerance 6, the point 5 along the top edge is near both sides and the
    // centre, and gives TopLeft.
    if (near_left && near_top)
        return handle::TopLeft;
    if (near_right && near_top)
        return handle::TopRight;
    if (near_right && near_bottom)
        return handle::BottomRight;
    if (near_left && near_bottom)
        return handle::BottomLeft;
    if (near_centre_x && near_top)
        return handle::Top;
    if (near_right && near_centre_y)
        return handle::Right;
    if (near_centre_x && near_bottom)
        return handle::Bottom;
    if (near_left && near_centre_y)
        return handle::Left;
    // The interior comes last, so a handle wins over moving when the point is within its
    // tolerance.
    if (rect.x <= point.x && point.x <= right && rect.y <= point.y && point.y <= bottom)
        return handle::Inside;
    return -1;
}

Rect apply_drag(Rect const& start, std::uint8_t h, DragOptions options, double dx, double dy)
{
    // No edge predicate holds for Inside, so the move is done here. It also skips the minimum size
    // below, leaving width and height as they were.
    if (h == handle::Inside)
        return { start.x + dx, start.y + dy, start.width, start.height };

    double left = start.x;
    double top = start.y;
    double right = start.x + start.width;
    double bottom = start.y + start.height;
    // With from_centre the opposite edge moves by the same amount the other way, so a drag of 10
    // changes the width by 20 and the centre stays put.
    if (moves_left(h)) {
        left += dx;
        if (options.from_centre)
            right -= dx;
    }
    if (moves_right(h)) {
        right += dx;
        if (options.from_centre)
            left -= dx;
    }
    if (moves_top(h)) {
        top += dy;
        if (options.from_centre)
            bottom -= dy;
    }
    if (moves_bottom(h)) {
        bottom += dy;
        if (options.from_centre)
            top -= dy;
    }
    // Dragging an edge past its opposite one flips the rectangle rather than giving a negative
    // size: left 350 and right 300 become x 300 and width 50.
    Rect r { std::min(left, right), std::min(top, bottom), std::abs(right - left), std::abs(bottom - top) };

    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    // These limits keep the ratio and the divisions below meaningful; a drag that collapses one
    // side to zero skips the lock and goes straight to the minimum size.
    if (options.keep_aspect && start.width >= 1 && start.height >= 1 && r.width >= epsilon && r.height >= epsilon) {
        // For a 200 x 100 start the ratio is 2. Dragging BottomRight by (50, 0) gives 250 x 100,
        // which is too wide, so the height grows to 125.
        double ratio = start.width / start.height;
        Rect locked = r;
        // Grow the free-form rectangle along its short side so the result contains it.
        if (r.width / r.height > ratio)
            locked.height = r.width / ratio;
        else
            locked.width = ratio * r.height;
        if (options.from_centre) {
            locked.x = r.x + r.width / 2 - locked.width / 2;
            locked.y = r.y + r.height / 2 - locked.height / 2;
        } else {
            // The extra size goes to the side being dragged: a left or top handle shifts the
            // origin back, other handles leave it in place.
            locked.x = moves_left(h) ? r.x + r.width - locked.width : r.x;
            locked.y = moves_top(h) ? r.y + r.height - locked.height : r.y;
            // A midpoint handle has no dragged side on the other axis, so the growth is split
            // evenly there. Dragging Top up by 50 on a 200 x 100 start at x 100 gives width 300
            // and x 50.
            if (h == handle::Top || h == handle::Bottom)
                locked.x = r.x + r.width / 2 - locked.width / 2;
            if (h == handle::Right || h == handle::Left)
                locked.y = r.y + r.height / 2 - locked.height / 2;
        }
        r = locked;
    }

    // The minimum is applied after the aspect lock and wins over it: a locked 10 x 5 becomes 10 x
    // 8. A left handle keeps the right edge, so x 297 and width 3 become x 292 and width 8.
    if (r.width < minimum_size) {
        if (options.from_centre)
            r.x = r.x + r.width / 2 - minimum_size / 2;
        else if (moves_left(h))
            r.x = r.x + r.width - minimum_size;
        r.width = minimum_size;
    }
    if (r.height < minimum_size) {
        if (options.from_centre)
            r.y = r.y + r.height / 2 - minimum_size / 2;
        else if (moves_top(h))
            r.y = r.y + r.height - minimum_size;
        r.height = minimum_size;
    }
    return r;
}

SnapResult snap_for_handle(Rect const& rect, std::uint8_t h, std::span<Rect const> snap_rects, double threshold)
{
    std::vector<double> xs;
    std::vector<double> ys;
    xs.reserve(snap_rects.size() * 2);
    ys.reserve(snap_rects.size() * 2);
    // Edges are added in the order of the rectangles, which lets nearest settle ties in favour of
    // the earlier one.
    for (auto const& s : snap_rects) {
        xs.push_back(s.x);
        xs.push_back(s.x + s.width);
        ys.push_back(s.y);
        ys.push_back(s.y + s.height);
    }

    SnapResult result { std::nullopt, std::nullopt, rect };
    Rect& r = result.rect;
    double right = rect.x + rect.width;
    double bottom = rect.y + rect.height;

    if (h == handle::Inside) {
        // Whichever of the two parallel edges is nearer to a candidate snaps; the left
        // (or top) edge wins a tie. The size never changes.
        auto snap_axis = [](std::span<double const> candidates, double low, double size, double threshold_) -> std::optional<std::pair<double, double>> {
            // The pair returned holds the new low coordinate and the guide's position. With low
            // 103, size 50, threshold 5 and a single candidate at 155, only the high edge is near,
            // giving low 105 and guide 155.
            auto to_low = nearest(candidates, low, threshold_);
            auto to_high = nearest(candidates, low + size, threshold_);
            if (to_low && (!to_high || std::abs(*to_low - low) <= std::abs(*to_high - (low + size))))
                return std::pair { *to_low, *to_low };
            if (to_high)
                return std::pair { *to_high - size, *to_high };
            return std::nullopt;
        };
        if (auto snapped = snap_axis(xs, rect.x, rect.width, threshold)) {
            r.x = snapped->first;
            result.guide_x = snapped->second;
        }
        if (auto snapped = snap_axis(ys, rect.y, rect.height, threshold)) {
            r.y = snapped->first;
            result.guide_y = snapped->second;
        }
        return result;
    }

    // The left edge stays fixed here, and the maximum keeps the width at 8 or more when the
    // candidate lies close to that edge or beyond it.
    if (moves_right(h)) {
        if (auto candidate = nearest(xs, right, threshold)) {
            r.width = std::max(*candidate - rect.x, minimum_size);
            result.guide_x = candidate;
        }
    }
    if (moves_left(h)) {
        if (auto candidate = nearest(xs, rect.x, threshold)) {
            // The origin moves while the original right edge stays, so the width has to be worked
            // out again from it. The minimum leaves at least 8 points between them.
            r.x = std::min(*candidate, right - minimum_size);
            r.width = right - r.x;
            result.guide_x = candidate;
        }
    }
    if (moves_bottom(h)) {
        if (auto candidate = nearest(ys, bottom, threshold)) {
            r.height = std::max(*candidate - rect.y, minimum_size);
            result.guide_y = candidate;
        }
    }
    if (moves_top(h)) {
        if (auto candidate = nearest(ys, rect.y, threshold)) {
            r.y = std::min(*candidate, bottom - minimum_size);
            r.height = bottom - r.y;
            result.guide_y = candidate;
        }
    }
    return result;
}

Rect place_toolbar(Rect const& selection, Rect const& display, double width, double height, double gap)
{
    double display_right = display.x + display.width;
    double display_bottom = display.y + display.height;
    double centred_x = selection.x + selection.width / 2 - width / 2;
    double centred_y = selection.y + selection.height / 2 - height / 2;
    Point const positions[] = {
        { centred_x, selection.y + selection.height + gap },
        { centred_x, selection.y - gap - height },
        { selection.x + selection.width + gap, centred_y },
        { selection.x - gap - width, centred_y },
    };
    for (auto position : positions) {
        // Clamping can push a position back over the selection, which the test below then rejects.
        // On a display 800 high, a 40 high toolbar with gap 6 under a selection from y 700 to 780
        // is clamped from 786 to 760 and overlaps, so the place above, at 654, is tried next. The
        // inner maximum keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow.
        Rect candidate {
            std::clamp(position.x, display.x, std::max(display_right - width, display.x)),
            std::clamp(position.y, display.y, std::max(display_bottom - height, display.y)),
            width,
            height,
        };
        if (inside(candidate, display) && !intersects(candidate, selection))
            return candidate;
    }

    // Shrinking to the display first keeps the clamp bounds in order even when the toolbar is
    // larger than the display.
    double fitted_width = std::min(width, display.width);
    double fitted_height = std::min(height, display.height);
    return {
        std::clamp(centred_x, display.x, display_right - fitted_width),
        std::clamp(selection.y + selection.height - height - gap, display.y, display_bottom - fitted_height),
        fitted_width,
        fitted_height,
    };
}

std::vector<ToolbarButton> buttons(bool recording, bool camera)
{
    // The camera flag has no effect while recording; otherwise it changes one button's label and
    // active state but not the number of buttons, from which the toolbar's width is computed.
    if (recording)
        return { { "■", "Stop recording", ToolbarButtonKind::Record, false } };
    return {
        { "◉", "Capture now", ToolbarButtonKind::CaptureNow, false },
        { "3", "Capture after 3 seconds", ToolbarButtonKind::CaptureAfterCountdown, false },
        { "●", "Start recording", ToolbarButtonKind::Record, false },
        { "◎", camera ? "Camera + microphone included" : "Include camera + microphone", ToolbarButtonKind::ToggleCamera, camera },
        { "⇣", "Capture scrolling content — start at the top", ToolbarButtonKind::ScrollingCapture, false },
        { "↺", "Start over", ToolbarButtonKind::StartOver, false },
        { "✕", "Cancel", ToolbarButtonKind::Cancel, false },
    };
}

}
