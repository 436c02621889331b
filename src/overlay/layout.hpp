#pragma once

#include "core/display.hpp"
#include "overlay/outcome.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the overlay's picture puts things. Everything here is pure arithmetic on rectangles in
// a panel's view coordinates: origin at the panel's bottom-left corner, y growing upwards, so
// that "above" means towards the top of the screen. The renderer turns the results into
// Cairo's y-down coordinates in one place (view_to_cairo).
namespace velmox_overlay::layout {

using velmox_core::display::DisplayInfo;

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(Size const&) const = default;
};

// A rectangle in global points (y down) as seen by the panel whose window covers
// `window_frame` (global points as well).
Rect global_to_view(Rect const& rect, Rect const& window_frame);
Point global_to_view(Point point, Rect const& window_frame);
// A view rectangle in the y-down coordinates of a Cairo surface `view_height` tall.
Rect view_to_cairo(Rect const& rect, double view_height);

bool contains(Rect const& rect, Point point); // edges included
bool overlaps(Rect const& a, Rect const& b);  // strictly, on both axes

// The recording's elapsed time: "m:ss" up to 59:59, then "h:mm:ss". Negative counts as 0.
std::string elapsed_text(std::int64_t seconds);

// The two lines of the size label: position and size in the display's pixels, then the
// reduced ratio, the display's place in the list, its scale and the aspect-lock hint.
struct SizeLabelText {
    std::string line1;
    std::string line2;
};
std::optional<SizeLabelText> size_label_text(Rect const& selection, std::span<DisplayInfo const> displays, bool aspect_locked);

// The size label appears on one panel only: the one whose window starts at the top-left
// corner of the selection's display; never during a countdown or a recording.
bool shows_size_label(Rect const& selection, std::span<DisplayInfo const> displays, Rect const& window_frame,
    bool countdown_running, bool recording);

// The label's box below the selection, inside it near a display's bottom, and above the
// selection when it would cover the toolbar (`toolbar` in view coordinates, when shown).
Rect size_label_box(Rect const& selection, Rect const& bounds, Size line1, Size line2, std::optional<Rect> toolbar);

// The countdown disc: 60 % of the selection's smaller side, between 40 and 96 points.
Rect countdown_square(Rect const& selection);
// Whole seconds left, rounded up.
std::string countdown_text(double seconds_left);

// The tooltip above the toolbar frame `toolbar`, or below it at the top of the view.
Rect tooltip_box(Rect const& toolbar, Rect const& bounds, Size text);

// "title  ·  click to capture  ·  Tab cycles", the title falling back to the application's
// name and then "Window", cut to 42 characters.
std::string window_label_text(SnapTarget const& window);
Rect window_label_box(Rect const& window, Rect const& bounds, Size text);

inline constexpr std::string_view hint_lines[3] = {
    "Click a window or drag a region",
    "Tab · cycle windows  ·  arrows · precision",
    "E · open editor  ·  Esc · cancel",
};
Rect hint_box(Rect const& bounds, std::span<Size const, 3> lines);

// The loupe beside the pointer: 15 x 15 points of the display magnified 8 times.
struct Loupe {
    Rect box;     // the panel box around it
    Rect image;   // where the magnified square goes
    Rect caption; // the coordinates text
    // The magnified square of the display, in points from the display's top-left corner
    // (y down, as the snapshot's rows run).
    Rect source;
    double grid_step = 8; // one line per display pixel
    std::string caption_text;
};
// `pointer` in global points, `pointer_in_view` the same point in the view; `display` is the
// display whose snapshot the loupe shows.
Loupe loupe(Point pointer, Point pointer_in_view, Rect const& bounds, DisplayInfo const& display);

struct ShortcutRow {
    std::string key;
    std::string description;
};
// The shortcut panel's rows from top to bottom, the modifier keys named as GTK labels them
// under this platform's mapping ("Super+drag").
std::vector<ShortcutRow> shortcut_rows();
// The shortcut panel, centred, for the widest key `key_width` and description `description_width`.
Rect help_panel(Rect const& bounds, double key_width, double description_width);
// The lower edge of row `row`'s text (row 0 at the top).
double help_row_y(Rect const& panel, std::size_t row);

// The toolbar's cells in global points: button `index`, and the elapsed-time area after `count` buttons.
Rect toolbar_button(Rect const& toolbar, std::size_t index);
Rect timer_area(Rect const& toolbar, std::size_t count);

}
