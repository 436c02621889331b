/*
 * Works out where the overlay's labels, panels and buttons go and what their texts say. Global
 * points have y growing downwards from the main display; view coordinates have y growing upwards
 * from the window's bottom-left, and most boxes are placed in these before `view_to_cairo` flips
 * them for drawing. Text sizes are measured by the caller and passed in. Nothing is stored between
 * calls, so results depend only on the arguments and the modifier key table.
 */
#include "overlay/layout.hpp"

#include "core/text/unicode.hpp"
#include "overlay/modifier_keys.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <numeric>

namespace velmox_overlay::layout {

namespace {

// Clamps between two edges; when the box is too big for the view the lower edge wins, so
// the box starts 4 points in from the left or bottom and runs off the other side.
double clamp_between(double value, double low, double high)
{
    // `std::clamp` must not be called with low above high, which happens in small views. Here 10
    // between 4 and -20 becomes -20, then 4.
    return std::max(low, std::min(value, high));
}

// The edge with the larger y: the upper one in view coordinates, but the lower one on screen for
// global rects.
double top(Rect const& r) { return r.y + r.height; }
double right(Rect const& r) { return r.x + r.width; }

// Rounds to the nearest integer, halves away from zero.
std::int64_t round_half_away(double value)
{
    return std::int64_t(std::llround(value));
}

// Counts Unicode scalars, not bytes, so the cut never splits a multi-byte character.
std::string first_characters(std::string_view text, std::size_t count)
{
    std::size_t position = 0;
    std::string out;
    for (std::size_t i = 0; i < count && position < text.size(); ++i)
        velmox_core::text::append_utf8(out, velmox_core::text::next_scalar(text, position));
    return out;
}

std::string label(view::ModifierRole role)
{
    return std::string(view::modifier_key(role).label);
}

}

// The height is subtracted because the rect's origin moves from its top-left to its bottom-left
// corner. In a window at y 0 and 1000 high, a rect at y 100 and 50 high lands at 1000 - 100 - 50 =
// 850.
Rect global_to_view(Rect const& rect, Rect const& window_frame)
{
    return { rect.x - window_frame.x, top(window_frame) - rect.y - rect.height, rect.width, rect.height };
}

Point global_to_view(Point point, Rect const& window_frame)
{
    return { point.x - window_frame.x, top(window_frame) - point.y };
}

Rect view_to_cairo(Rect const& rect, double view_height)
{
    return { rect.x, view_height - rect.y - rect.height, rect.width, rect.height };
}

// All four edges count as inside, so a point on the border shared by two rects is in both.
bool contains(Rect const& rect, Point point)
{
    return rect.x <= point.x && point.x <= right(rect) && rect.y <= point.y && point.y <= top(rect);
}

// Strict comparisons: rects that merely touch do not overlap.
bool overlaps(Rect const& a, Rect const& b)
{
    return a.x < right(b) && b.x < right(a) && a.y < top(b) && b.y < top(a);
}

// Negative times show as 0:00. 3599 gives 59:59 and 3725 gives 1:02:05.
std::string elapsed_text(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(seconds, 0);
    if (seconds <= 3599)
        return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::optional<SizeLabelText> size_label_text(Rect const& selection, std::span<DisplayInfo const> displays, bool aspect_locked)
{
    auto display = velmox_core::display::display_for_rect(displays, selection);
    if (!display)
        return std::nullopt;
    // The display's number is its 1-based place in `displays`, so it follows the caller's order.
    auto place = std::find(displays.begin(), displays.end(), *display) - displays.begin() + 1;
    double k = display->scale;
    // Edges are widened to whole points before scaling. At scale 2 on a display at x 0, a
    // selection from 10.4 to 30.6 becomes 10 to 31, shown as x 20px and 42px wide.
    double left = std::floor(selection.x);
    double upper = std::floor(selection.y);
    auto x = round_half_away((left - display->x) * k);
    auto y = round_half_away((upper - display->y) * k);
    auto w = round_half_away((std::ceil(selection.x + selection.width) - left) * k);
    auto h = round_half_away((std::ceil(selection.y + selection.height) - upper) * k);
    // The gcd of two zeros is 0, which would divide by zero below, hence the floor of 1. For 1920
    // × 1080 it is 120, giving 16:9.
    auto g = std::gcd(w, h); // of the absolute values
    if (g <= 1)
        g = 1;
    return SizeLabelText {
        fmt::format("x {}px  ·  y {}px  ·  {} × {}px", x, y, w, h),
        fmt::format("{}:{}  ·  Display {} @ {:.2f}×  ·  {}", std::abs(w) / g, std::abs(h) / g, place, k,
            aspect_locked ? "A · unlock" : "A · lock"),
    };
}

bool shows_size_label(Rect const& selection, std::span<DisplayInfo const> displays, Rect const& window_frame,
    bool countdown_running, bool recording)
{
    if (countdown_running || recording)
        return false;
    auto display = velmox_core::display::display_for_rect(displays, selection);
    if (!display)
        return false;
    Rect bounds { display->x, display->y, display->width, display->height };
    // The window's origin must match the display's to within a point on both axes; overlap alone
    // would also accept a window that reaches in from a neighbouring display.
    return overlaps(window_frame, bounds) && std::abs(window_frame.x - bounds.x) <= 1 && std::abs(window_frame.y - bounds.y) <= 1;
}

// Both rects are in view coordinates. The box goes 6 points below the selection, or just inside
// its lower edge when that would leave the view: a 40-point box under a selection at y 30 would
// start at -16, so it moves to 36.
Rect size_label_box(Rect const& s, Rect const& b, Size line1, Size line2, std::optional<Rect> toolbar)
{
    Rect box;
    box.width = std::min(std::max(line1.width, line2.width) + 16, std::max(b.width - 8, 1.0));
    box.height = line1.height + line2.height + 2 + 12;
    box.x = clamp_between(s.x, b.x + 4, right(b) - box.width - 4);
    box.y = s.y - box.height - 6;
    if (box.y < b.y)
        box.y = s.y + 6;
    // When the toolbar is in the way, the box moves above the selection, or inside its upper edge
    // if there is no room there. The clamp then keeps it 4 points within the view.
    if (toolbar && overlaps(box, *toolbar)) {
        box.y = top(s) + 6;
        if (top(box) > top(b))
            box.y = top(s) - box.height - 6;
        box.y = clamp_between(box.y, b.y + 4, top(b) - box.height - 4);
    }
    return box;
}

// The side is 60% of the selection's shorter side, held between 40 and 96: 200 × 100 gives 60,
// while 50 × 50 gives 40.
Rect countdown_square(Rect const& s)
{
    double d = std::clamp(0.6 * std::min(s.width, s.height), 40.0, 96.0);
    return { s.x + s.width / 2 - d / 2, s.y + s.height / 2 - d / 2, d, d };
}

// Rounding up keeps each number on show for its full second: 2.1 shows 3, and 0 appears only once
// the time is up.
std::string countdown_text(double seconds_left)
{
    return fmt::format("{}", std::int64_t(std::ceil(seconds_left)));
}

// Centred over the target and 7 points above it, or 7 below when the view's top is too near. Only
// the horizontal position is clamped.
Rect tooltip_box(Rect const& t, Rect const& b, Size text)
{
    Rect box { 0, 0, text.width + 18, text.height + 7.2 };
    box.x = clamp_between(t.x + t.width / 2 - box.width / 2, b.x + 4, right(b) - box.width - 4);
    box.y = top(t) + 7;
    if (top(box) > top(b))
        box.y = t.y - box.height - 7;
    return box;
}

// A blank title counts as missing, and the app name comes next. Only the name is cut to 42
// characters, so the hints after it stay whole.
std::string window_label_text(SnapTarget const& window)
{
    std::string_view name = "Window";
    if (window.title && !velmox_core::text::trim_white_space(*window.title).empty())
        name = *window.title;
    else if (window.app_name)
        name = *window.app_name;
    return fmt::format("{}  ·  click to capture  ·  Tab cycles", first_characters(name, 42));
}

Rect window_label_box(Rect const& w, Rect const& b, Size text)
{
    Rect box { 0, 0, std::min(text.width + 18, b.width - 8), text.height + 10 };
    box.x = clamp_between(w.x, b.x + 4, right(b) - box.width - 4);
    box.y = top(w) + 7;
    if (top(box) > top(b))
        box.y = w.y - box.height - 7;
    // A window filling the view has no room above or below. With a 1000-point view and a 24-point
    // box, the flip gives -31 and this brings it back to 4.
    box.y = clamp_between(box.y, b.y + 4, top(b) - box.height - 4);
    return box;
}

Rect hint_box(Rect const& b, std::span<Size const, 3> lines)
{
    double widest = std::max({ lines[0].width, lines[1].width, lines[2].width });
    Rect box { 0, b.y + 72, widest + 24, lines[0].height + lines[1].height + lines[2].height + 18 };
    box.x = b.x + (b.width - box.width) / 2;
    return box;
}

// `pointer` is global with y down, `pointer_in_view` has y up. The 15-point source square is
// centred on the pointer but stays within the display, so near an edge the pointer is off-centre:
// 3 points from the left, the square starts at 0, not -4.5.
Loupe loupe(Point pointer, Point pointer_in_view, Rect const& b, DisplayInfo const& display)
{
    double ox = pointer.x - display.x;
    double oy = pointer.y - display.y;
    double dw = display.width;
    double dh = display.height;
    double k = display.scale;

    // The square's lower edge counted upwards from the display's bottom, then turned into
    // the snapshot's y-down rows.
    double x0 = std::min(std::max(ox - 7.5, 0.0), std::max(dw - 15, 0.0));
    double y0 = std::min(std::max(dh - oy - 7.5, 0.0), std::max(dh - 15, 0.0));

    // `x` and `y` are the picture's left edge and the caption's bottom; the frame reaches 4 points
    // further out. Crossing the right edge mirrors the loupe to the pointer's left, 144 being the
    // 24 gap plus the 120 width.
    double x = pointer_in_view.x + 24;
    if (pointer_in_view.x + 24 + 120 + 8 > right(b))
        x = pointer_in_view.x - 144;
    double y = clamp_between(pointer_in_view.y - 170, b.y + 4, top(b) - 154);

    // 15 points across 120 make the 8× magnification. The grid step is one display pixel at that
    // size, 4 points at scale 2.
    return Loupe {
        .box = { x - 4, y - 4, 128, 158 },
        .image = { x, y + 30, 120, 120 },
        .caption = { x, y, 120, 24 },
        .source = { x0, dh - y0 - 15, 15, 15 },
        .grid_step = 8 / std::max(k, 1.0),
        .caption_text = fmt::format("x {}px  ·  y {}px  ·  8×", round_half_away(ox * k), round_half_away(oy * k)),
    };
}

std::vector<ShortcutRow> shortcut_rows()
{
    using view::ModifierRole;
    // Labels come from the key table, so the help names the same modifiers the event code tests.
    auto const shift = label(ModifierRole::Shift);
    auto const control = label(ModifierRole::Control);
    auto const option = label(ModifierRole::Option);
    auto const command = label(ModifierRole::Command);
    return {
        { "click a window", "capture the highlighted window" },
        { "drag", "capture a rectangle" },
        { control + "+drag", "keep selection · timer · video" },
        { "Tab / " + shift + "+Tab", "cycle windows without the pointer" },
        { "drag a handle", "resize it" },
        { "drag inside", "move it" },
        { shift, "temporarily lock the aspect ratio" },
        { "A", "lock or unlock the current aspect" },
        { option, "resize about the centre" },
        { command, "suspend edge snapping" },
        { "arrows", "create or nudge 1pt · " + shift + " 10pt · " + option + " resizes" },
        { "display edges", "selection stays on its starting display" },
        { "return", "capture" },
        { "T", "3-2-1 countdown, then capture" },
        { "R", "start recording" },
        { "P", "toggle camera + microphone for recording" },
        { "S", "capture scrolling content · start at top" },
        { "E", "open editor" },
        { "?", "hide this" },
        { "esc", "cancel" },
    };
}

Rect help_panel(Rect const& b, double key_width, double description_width)
{
    double width = key_width + 32 + 14 + description_width;
    // Fits exactly the 20 rows of `shortcut_rows`: 20 × 21 plus 16 above and below. Adding or
    // removing a row means changing this too.
    double height = 452;
    return { b.x + (b.width - width) / 2, b.y + (b.height - height) / 2, width, height };
}

// Row 0 is the topmost, and y falls by 21 for each further row because the view's y points up.
double help_row_y(Rect const& panel, std::size_t row)
{
    return top(panel) - 16 - 21 * double(row + 1) + 4;
}

Rect toolbar_button(Rect const& toolbar, std::size_t index)
{
    return { toolbar.x + 4 + 44 * double(index), toolbar.y + 4, 44, 32 };
}

// Starts where button number `count` would: with 5 buttons, 224 points from the toolbar's left
// edge.
Rect timer_area(Rect const& toolbar, std::size_t count)
{
    return { toolbar.x + 4 + 44 * double(count), toolbar.y + 4, 64, 32 };
}

}
