/*
 * Paints the two kinds of overlay panel, the dimmed selection picture and the toolbar, with Cairo
 * and Pango from a scene passed in for each call. Both entry points first overwrite the whole
 * panel, then draw through a Painter, which turns view coordinates (y up) into Cairo's. State
 * arrives in global points, so shapes go through global_to_view before they reach the Painter.
 * Later shapes cover earlier ones, and clearing a hole erases what lies under it, so the order of
 * calls is part of the picture. Snapshots become Cairo surfaces in image_surface, which also
 * serves the loupe.
 */
#include "overlay/drawing.hpp"

#include "overlay/layout.hpp"
#include "overlay/selection.hpp"
#include "overlay/view.hpp"
#include "platform/huge_pages.hpp"
#include "platform/parallel.hpp"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <chrono>
#include <cmath>
#include <pango/pangocairo.h>

namespace velmox_overlay::drawing {

namespace {

using layout::global_to_view;
using layout::Size;

// Channels run from 0 to 1 and are not premultiplied by alpha; Cairo does that itself when the
// colour becomes a source.
struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
};

namespace colour {
constexpr Rgba dimming { 0, 0, 0, 0.34 };
constexpr Rgba panel_fill { 0.1, 0.1, 0.11, 0.93 };
constexpr Rgba panel_edge { 1, 1, 1, 0.13 };
constexpr Rgba toolbar_background { 0.1, 0.1, 0.11, 0.92 };
constexpr Rgba selection_frame { 1, 1, 1, 0.95 };
constexpr Rgba handle_outline { 0, 0, 0, 0.55 };
constexpr Rgba white { 1, 1, 1, 1 };
constexpr Rgba snap_guide { 0.49, 0.69, 0.76, 0.92 };
constexpr Rgba window_highlight { 0.49, 0.69, 0.76, 1.0 };
constexpr Rgba crosshair_under { 0, 0, 0, 0.52 };
constexpr Rgba crosshair_over { 1, 1, 1, 0.88 };
constexpr Rgba loupe_grid { 1, 1, 1, 0.13 };
constexpr Rgba loupe_cross { 0.49, 0.69, 0.76, 0.96 };
constexpr Rgba disc_fill { 0, 0, 0, 0.55 };
constexpr Rgba disc_edge { 1, 1, 1, 0.35 };
constexpr Rgba active_button { 0.49, 0.69, 0.76, 0.28 };
// Also draws the dividing line before the timer in paint_toolbar_panel, so a change here shows in
// both places.
constexpr Rgba hovered_button { 1, 1, 1, 0.16 };
constexpr Rgba light_label { 0.82, 0.91, 0.94, 1 };
constexpr Rgba size_label_second_line { 0.68, 0.82, 0.87, 1 };
// Shared by the elapsed time on the toolbar and the descriptions in the help panel.
constexpr Rgba timer_text { 0.92, 0.92, 0.94, 1 };
constexpr Rgba shortcut_key { 0.62, 0.8, 1.0, 1 };
}

Rgba glyph_colour(selection::ToolbarButtonKind kind)
{
    using Kind = selection::ToolbarButtonKind;
    // There is no default case, so a compiler's switch warning can point out a newly added kind;
    // until it is given a colour, the return after the switch draws it white.
    switch (kind) {
    case Kind::Record:
        return { 1.0, 0.35, 0.32, 1 };
    case Kind::ToggleCamera:
    case Kind::ScrollingCapture:
        return { 0.49, 0.69, 0.76, 1 };
    case Kind::Cancel:
        return { 0.85, 0.85, 0.87, 1 };
    case Kind::StartOver:
    case Kind::CaptureNow:
    case Kind::CaptureAfterCountdown:
        return colour::white;
    }
    return colour::white;
}

enum class Face : std::uint8_t {
    System,
    // Proportional, with digits of one width so that changing numbers do not jitter.
    MonospacedDigit,
};

struct Font {
    Face face = Face::System;
    double size = 12;
};

// Drops one reference only. Pango layouts are reference-counted GObjects, so g_object_unref is the
// matching release for pango_cairo_create_layout.
struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

struct AttrListDeleter {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};

// Draws in a panel's view coordinates (y up) on a Cairo context whose y runs down: every
// rectangle and point passes through to_cairo here and nowhere else.
class Painter {
public:
    // Borrows the context, which must outlive the painter. The height of `bounds` is the axis of
    // the y flip, so it has to be the full height of the panel being drawn, in the context's
    // units.
    Painter(cairo_t* cr, Rect bounds)
        : m_cr(cr)
        , m_bounds(bounds)
    {
    }

    Rect const& bounds() const { return m_bounds; }

    void set_colour(Rgba c) { cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a); }

    // Only adds to the current path. Nothing shows until a fill or stroke, and several shapes may
    // be gathered first and painted in one go.
    void rect_path(Rect const& view)
    {
        Rect r = to_cairo(view);
        cairo_rectangle(m_cr, r.x, r.y, r.width, r.height);
    }

    void rounded_path(Rect const& view, double radius)
    {
        Rect r = to_cairo(view);
        // A radius over half the shorter side would make the corner arcs overlap: a 30 by 10
        // rectangle asked for 7 gets 5. With half the side of a square, as draw_countdown passes,
        // the path becomes a circle.
        radius = std::max(0.0, std::min({ radius, r.width / 2, r.height / 2 }));
        double right = r.x + r.width;
        double bottom = r.y + r.height;
        // Without a new sub-path, cairo_arc would join the first corner by a straight line to any
        // current point left by earlier drawing. The arcs then run clockwise from the top right
        // corner, and Cairo adds the straight sides between them.
        cairo_new_sub_path(m_cr);
        cairo_arc(m_cr, right - radius, r.y + radius, radius, -M_PI / 2, 0);
        cairo_arc(m_cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
        cairo_arc(m_cr, r.x + radius, bottom - radius, radius, M_PI / 2, M_PI);
        cairo_arc(m_cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(m_cr);
    }

    void line_path(Point from, Point to)
    {
        Point a = to_cairo(from);
        Point b = to_cairo(to);
        cairo_move_to(m_cr, a.x, a.y);
        cairo_line_to(m_cr, b.x, b.y);
    }

    // Uses up the path. When an edge has to be drawn round the same shape, fill_preserve keeps the
    // path for the stroke that follows.
    void fill(Rgba c)
    {
        set_colour(c);
        cairo_fill(m_cr);
    }

    void fill_preserve(Rgba c)
    {
        set_colour(c);
        cairo_fill_preserve(m_cr);
    }

    // The line is centred on the path, so half of its width falls outside the shape. Lines
    // gathered in one path are painted as one area, and translucent colours do not grow stronger
    // where they cross.
    void stroke(Rgba c, double width)
    {
        set_colour(c);
        cairo_set_line_width(m_cr, width);
        cairo_stroke(m_cr);
    }

    void stroke_preserve(Rgba c, double width)
    {
        set_colour(c);
        cairo_set_line_width(m_cr, width);
        cairo_stroke_preserve(m_cr);
    }

    void fill_rect(Rect const& view, Rgba c)
    {
        rect_path(view);
        fill(c);
    }

    void draw_panel_box(Rect const& view, double radius)
    {
        rounded_path(view, radius);
        fill_preserve(colour::panel_fill);
        stroke(colour::panel_edge, 1);
    }

    // A fully transparent hole in what has been drawn so far.
    void clear_rect(Rect const& view)
    {
        // The clear operator would stay on the context and turn later drawing into erasing, so it
        // is confined between save and restore. The current path is not part of the saved state,
        // but the fill uses it up.
        cairo_save(m_cr);
        cairo_set_operator(m_cr, CAIRO_OPERATOR_CLEAR);
        rect_path(view);
        cairo_fill(m_cr);
        cairo_restore(m_cr);
    }

    // Gives the logical size, which includes the line's full ascent and descent, rather than the
    // inked area. Texts in one font therefore keep an even height whatever letters they hold.
    // Pango counts in units of 1/PANGO_SCALE, hence the division.
    Size measure_text(std::string_view text, Font font)
    {
        auto layout = text_layout(text, font);
        PangoRectangle logical {};
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        return { double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE };
    }

    // `point` is the text's lower-left corner.
    void draw_text_at(std::string_view text, Font font, Point point, Rgba c)
    {
        auto layout = text_layout(text, font);
        PangoRectangle logical {};
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        double height = double(logical.height) / PANGO_SCALE;
        // Pango draws downwards from the top-left, so the text height is added before the flip. In
        // a panel 100 high, text 14 high at y 10 has its top at Cairo y 100 - 24 = 76.
        Point top_left = to_cairo(Point { point.x, point.y + height });
        set_colour(c);
        // The logical rectangle need not begin at the layout's origin; taking its offset away puts
        // the rectangle's corner, not the origin, on the requested point.
        cairo_move_to(m_cr, top_left.x - double(logical.x) / PANGO_SCALE, top_left.y - double(logical.y) / PANGO_SCALE);
        pango_cairo_show_layout(m_cr, layout.get());
        // Drops the current point set by the move above, so that the next shape starts from an
        // empty path.
        cairo_new_path(m_cr);
    }

    void draw_text_centered(std::string_view text, Rect const& view, Font font, Rgba c)
    {
        Size size = measure_text(text, font);
        // Text 40 wide in a box 100 wide starts 30 in. Text larger than the box gives a negative
        // offset and sticks out equally on both sides, as nothing clips it.
        draw_text_at(text, font, { view.x + (view.width - size.width) / 2, view.y + (view.height - size.height) / 2 }, c);
    }

    void draw_crosshair(Point pointer)
    {
        line_path({ pointer.x, m_bounds.y }, { pointer.x, m_bounds.y + m_bounds.height });
        line_path({ m_bounds.x, pointer.y }, { m_bounds.x + m_bounds.width, pointer.y });
        stroke_preserve(colour::crosshair_under, 3);
        stroke(colour::crosshair_over, 1);
    }

    // Draws `source` (points from the snapshot's top-left) of the snapshot magnified into
    // `destination`, one display pixel becoming a sharp square.
    void draw_magnified(velmox_core::Image const& image, state::DisplayInfo const& display, Rect const& source, Rect const& destination)
    {
        if (image.empty() || display.width <= 0 || display.height <= 0)
            return;
        // Pixels per point, taken from the snapshot itself: an image 3840 wide of a display 1920
        // wide gives 2. The axes are worked out separately.
        double sx = image.width / display.width;
        double sy = image.height / display.height;
        // Only the pixels under the square are converted; the snapshot can be a whole 4K display.
        auto x0 = std::uint32_t(std::clamp(std::floor(source.x * sx), 0.0, double(image.width)));
        // Near a display's edge the source can reach outside the snapshot. Clamping comes before
        // the conversion because a negative double has no valid unsigned value. Start edges round
        // down and end edges round up, so pixels only partly under the square are included.
        auto y0 = std::uint32_t(std::clamp(std::floor(source.y * sy), 0.0, double(image.height)));
        auto x1 = std::uint32_t(std::clamp(std::ceil((source.x + source.width) * sx), 0.0, double(image.width)));
        auto y1 = std::uint32_t(std::clamp(std::ceil((source.y + source.height) * sy), 0.0, double(image.height)));
        // The source lies wholly outside the snapshot, or covers no pixel, so there is nothing to
        // magnify.
        if (x1 <= x0 || y1 <= y0)
            return;
        velmox_core::Image part = velmox_core::Image::blank(x1 - x0, y1 - y0);
        for (std::uint32_t y = y0; y < y1; ++y)
            std::copy_n(image.pixel(x0, y), std::size_t(x1 - x0) * 4, part.pixel(0, y - y0));
        auto surface = image_surface(part);

        Rect d = to_cairo(destination);
        cairo_save(m_cr);
        // The copied part is made of whole pixels and can be larger than the source square, so the
        // clip cuts off what would spill over the destination's edges.
        cairo_rectangle(m_cr, d.x, d.y, d.width, d.height);
        cairo_clip(m_cr);
        cairo_translate(m_cr, d.x, d.y);
        // From here one unit is one snapshot pixel. A source 15 points wide at 2 pixels per point
        // is 30 pixels, so a destination 120 wide gives a scale of 4.
        cairo_scale(m_cr, d.width / (source.width * sx), d.height / (source.height * sy));
        // Puts back the fraction lost by rounding the start down. With source.x 10.3 and 2 pixels
        // per point the square starts at pixel 20.6 and x0 is 20, so the part is placed 0.6 of a
        // pixel to the left. Where the part does not reach, the background already drawn stays
        // visible.
        cairo_set_source_surface(m_cr, surface.get(), x0 - source.x * sx, y0 - source.y * sy);
        // The filter belongs to the source pattern, so it can only be set once the surface is the
        // source. Nearest keeps pixels as hard squares where the default filter would blur them.
        cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_NEAREST);
        cairo_paint(m_cr);
        cairo_restore(m_cr);
    }

private:
    Rect to_cairo(Rect const& view) const { return layout::view_to_cairo(view, m_bounds.height); }
    Point to_cairo(Point view) const { return { view.x, m_bounds.height - view.y }; }

    // Plain text only: titles come from other programs and must never be read as markup.
    LayoutPtr text_layout(std::string_view text, Font font)
    {
        // Made anew for each call, so measuring and then drawing a text lays it out twice. The
        // description and attributes below may be freed on return, since the layout keeps its own
        // copy or reference.
        LayoutPtr layout(pango_cairo_create_layout(m_cr));
        std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> description(pango_font_description_new());
        pango_font_description_set_family(description.get(), "Sans");
        // An absolute size is in the context's own units, so text scales with the panel's points
        // and not with the font resolution set for the desktop.
        pango_font_description_set_absolute_size(description.get(), font.size * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), description.get());
        if (font.face == Face::MonospacedDigit) {
            std::unique_ptr<PangoAttrList, AttrListDeleter> attributes(pango_attr_list_new());
            // "tnum" is the OpenType feature for digits of equal width; a font without it keeps
            // its usual digits. The list takes ownership of the attribute, so only the list needs
            // freeing.
            pango_attr_list_insert(attributes.get(), pango_attr_font_features_new("tnum"));
            pango_layout_set_attributes(layout.get(), attributes.get());
        }
        // The length is passed because a string_view need not end in a null byte.
        pango_layout_set_text(layout.get(), text.data(), int(text.size()));
        return layout;
    }

    cairo_t* m_cr;
    Rect m_bounds;
};

// True only while a countdown exists and is still pending at `now`. The scene's own time is passed
// in, so one painting judges everything by the same instant.
bool countdown_running(state::OverlayState const& s, state::Instant now)
{
    return s.countdown && s.countdown->pending(now);
}

// Needs a snapshot of the display under `pointer` (global points) and draws nothing when the scene
// has none. The box goes first, then the picture, the grid and the centre cross, each over the one
// before.
void draw_loupe(Painter& painter, SelectionScene const& scene, Point pointer)
{
    auto const* snapshot = [&]() -> state::LoupeSnapshot const* {
        for (auto const& candidate : scene.loupe_snapshots) {
            auto const& d = candidate.display;
            if (layout::contains(Rect { d.x, d.y, d.width, d.height }, pointer))
                return &candidate;
        }
        return nullptr;
    }();
    if (!snapshot)
        return;
    auto loupe = layout::loupe(pointer, global_to_view(pointer, scene.window_frame), painter.bounds(), snapshot->display);
    painter.draw_panel_box(loupe.box, 5);
    painter.draw_magnified(snapshot->image, snapshot->display, loupe.source, loupe.image);

    Rect const& image = loupe.image;
    // Starts one step in and stops before 120, the side of the picture, so no line falls on its
    // border: a step of 8 would give lines from 8 to 112. All of them share one stroke.
    for (double t = loupe.grid_step; t < 120; t += loupe.grid_step) {
        painter.line_path({ image.x + t, image.y }, { image.x + t, image.y + 120 });
        painter.line_path({ image.x, image.y + t }, { image.x + 120, image.y + t });
    }
    painter.stroke(colour::loupe_grid, 0.5);

    painter.line_path({ image.x + 60, image.y }, { image.x + 60, image.y + 120 });
    painter.line_path({ image.x, image.y + 60 }, { image.x + 120, image.y + 60 });
    painter.stroke(colour::loupe_cross, 1);

    painter.draw_text_centered(loupe.caption_text, loupe.caption, { Face::System, 10 }, colour::light_label);
}

void draw_help_panel(Painter& painter)
{
    // The rows are gone through twice: first to find the widest key and description, which decide
    // the panel's size, then to draw. The fonts must be the same in both passes or the columns
    // would not fit.
    Font key_font { Face::MonospacedDigit, 12 };
    Font description_font { Face::System, 12 };
    double key_width = 0;
    double description_width = 0;
    auto const rows = layout::shortcut_rows();
    for (auto const& row : rows) {
        key_width = std::max(key_width, painter.measure_text(row.key, key_font).width);
        description_width = std::max(description_width, painter.measure_text(row.description, description_font).width);
    }
    Rect panel = layout::help_panel(painter.bounds(), key_width, description_width);
    painter.draw_panel_box(panel, 11);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double y = layout::help_row_y(panel, i);
        painter.draw_text_at(rows[i].key, key_font, { panel.x + 16, y }, colour::shortcut_key);
        // The second column begins after the 16 margin, the widest key and a gap of 14: with keys
        // up to 40 wide, 70 from the panel's left edge.
        painter.draw_text_at(rows[i].description, description_font, { panel.x + 16 + key_width + 14, y }, colour::timer_text);
    }
}

// Reads the selection without checking it, so the caller must have one.
void draw_handles(Painter& painter, state::OverlayState const& s, Rect const& window_frame)
{
    Rect const& r = *s.selection;
    double mid_x = r.x + r.width / 2;
    double mid_y = r.y + r.height / 2;
    double right = r.x + r.width;
    double bottom = r.y + r.height;
    // The position in this array is the handle's number, compared with hovered_handle below. It
    // runs clockwise from the corner at (r.x, r.y), with corners even and side middles odd;
    // reordering it would enlarge the wrong handle.
    std::array<Point, 8> centres { {
        { r.x, r.y }, { mid_x, r.y }, { right, r.y }, { right, mid_y },
        { right, bottom }, { mid_x, bottom }, { r.x, bottom }, { r.x, mid_y },
    } };
    for (std::uint8_t h = 0; h < centres.size(); ++h) {
        Point c = global_to_view(centres[h], window_frame);
        // A handle is a white square 8 wide, or 11 when hovered, over a dark one that reaches 1
        // further on each side.
        double half = s.hovered_handle == h ? 5.5 : 4;
        painter.fill_rect({ c.x - half - 1, c.y - half - 1, 2 * half + 2, 2 * half + 2 }, colour::handle_outline);
        painter.fill_rect({ c.x - half, c.y - half, 2 * half, 2 * half }, colour::white);
    }
}

// Requires a selection. No label is drawn when size_label_text gives no text for it.
void draw_size_label(Painter& painter, SelectionScene const& scene, Rect const& view_selection)
{
    auto const& s = scene.state;
    auto text = layout::size_label_text(*s.selection, scene.displays, s.aspect_lock.has_value());
    if (!text)
        return;
    Font font { Face::MonospacedDigit, 11 };
    Size line1 = painter.measure_text(text->line1, font);
    Size line2 = painter.measure_text(text->line2, font);
    std::optional<Rect> toolbar;
    // The toolbar's place is passed on only while nothing is being dragged; during a drag the
    // label is placed without regard to it.
    if (s.toolbar && !s.drag)
        toolbar = global_to_view(*s.toolbar, scene.window_frame);
    Rect box = layout::size_label_box(view_selection, painter.bounds(), line1, line2, toolbar);
    painter.draw_panel_box(box, 4);
    // With y up, the second line sits at the bottom and the first above it, after a gap of 2. If
    // line2 is 14 high, line1 starts 22 above the box's lower edge.
    painter.draw_text_at(text->line1, font, { box.x + 8, box.y + 6 + line2.height + 2 }, colour::white);
    painter.draw_text_at(text->line2, font, { box.x + 8, box.y + 6 }, colour::size_label_second_line);
}

void draw_countdown(Painter& painter, SelectionScene const& scene, Rect const& view_selection)
{
    // Kept as fractional seconds, so countdown_text receives 2.4 rather than 2 and the rounding is
    // left to it. The countdown must be set; the caller checks that.
    auto left = std::chrono::duration<double>(scene.state.countdown->deadline - scene.now).count();
    if (left <= 0)
        return;
    Rect square = layout::countdown_square(view_selection);
    painter.rounded_path(square, square.width / 2);
    painter.fill_preserve(colour::disc_fill);
    painter.stroke(colour::disc_edge, 2);
    painter.draw_text_centered(layout::countdown_text(left), square, { Face::System, square.width / 2 }, colour::white);
}

void draw_tooltip(Painter& painter, SelectionScene const& scene)
{
    auto const& s = scene.state;
    auto list = selection::buttons(s.recording, s.camera);
    // hovered_button holds a button's kind as a number, not its place in the list. If the list for
    // the present recording and camera state lacks that kind, no tooltip is drawn. The toolbar is
    // read unchecked, so it must be set.
    auto button = std::find_if(list.begin(), list.end(), [&](auto const& b) { return std::uint8_t(b.kind) == s.hovered_button; });
    if (button == list.end())
        return;
    Font font { Face::System, 12 };
    Rect toolbar = global_to_view(*s.toolbar, scene.window_frame);
    Rect box = layout::tooltip_box(toolbar, painter.bounds(), painter.measure_text(button->label, font));
    painter.draw_panel_box(box, 6);
    painter.draw_text_centered(button->label, box, font, colour::white);
}

void draw_window_highlight(Painter& painter, SelectionScene const& scene, SnapTarget const& window, bool mouse_inside)
{
    Rect frame = window.frame;
    // Uses the selection that window_selection gives for this frame, and falls back to the
    // window's full frame when it gives none.
    if (auto clipped = view::window_selection(scene.displays, window.frame))
        frame = clipped->selection;
    Rect w = global_to_view(frame, scene.window_frame);
    painter.clear_rect(w);
    painter.rect_path(w);
    painter.stroke(colour::window_highlight, 2);
    // The outline appears whether or not the mouse is on this panel, but the name only where it
    // is, so a window spread over several displays is not labelled on each.
    if (!mouse_inside)
        return;
    Font font { Face::System, 11 };
    std::string text = layout::window_label_text(window);
    Rect box = layout::window_label_box(w, painter.bounds(), painter.measure_text(text, font));
    painter.draw_panel_box(box, 4);
    painter.draw_text_centered(text, box, font, colour::light_label);
}

void draw_hint_box(Painter& painter)
{
    Font font { Face::System, 13 };
    std::array<Size, 3> sizes;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        sizes[i] = painter.measure_text(layout::hint_lines[i], font);
    Rect box = layout::hint_box(painter.bounds(), sizes);
    painter.draw_panel_box(box, 9);
    double y = box.y + 6;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        painter.draw_text_centered(layout::hint_lines[i], { box.x, y, box.width, sizes[i].height }, font, colour::white);
        y += sizes[i].height + 3;
    }
}

void draw_selection_picture(Painter& painter, SelectionScene const& scene)
{
    auto const& s = scene.state;
    Rect const& b = painter.bounds();
    painter.fill_rect(b, colour::dimming);

    bool countdown = countdown_running(s, scene.now);
    bool mouse_inside = scene.mouse_location && layout::contains(scene.window_frame, *scene.mouse_location);
    // The crosshair and loupe are left out during a countdown and a recording, and on panels the
    // mouse is not over.
    bool show_pointer = s.pointer && !countdown && !s.recording && mouse_inside;
    auto draw_pointer = [&] {
        if (!show_pointer)
            return;
        painter.draw_crosshair(global_to_view(*s.pointer, scene.window_frame));
        draw_loupe(painter, scene, *s.pointer);
    };

    // A selection without area counts as none, so a click that has not yet become a drag still
    // shows the window highlight or hints.
    if (s.selection && s.selection->width > 0 && s.selection->height > 0) {
        Rect view_selection = global_to_view(*s.selection, scene.window_frame);
        painter.clear_rect(view_selection);
        // Must follow the clearing of the hole, which would otherwise erase the crosshair and
        // loupe inside the selection.
        draw_pointer();
        if (s.guide_x || s.guide_y) {
            if (s.guide_x) {
                // A guide has one coordinate only; the 0 fills the other, and its converted value
                // is ignored.
                double x = global_to_view(Point { *s.guide_x, 0 }, scene.window_frame).x;
                painter.line_path({ x, b.y }, { x, b.y + b.height });
            }
            if (s.guide_y) {
                double y = global_to_view(Point { 0, *s.guide_y }, scene.window_frame).y;
                painter.line_path({ b.x, y }, { b.x + b.width, y });
            }
            painter.stroke(colour::snap_guide, 1);
        }
        painter.rect_path(view_selection);
        painter.stroke(colour::selection_frame, 1);
        // Handles appear only in Keep mode and disappear during a drag, so they do not cover the
        // edge being moved.
        if (s.mode == SelectionMode::Keep && !s.drag)
            draw_handles(painter, s, scene.window_frame);
        if (layout::shows_size_label(*s.selection, scene.displays, scene.window_frame, countdown, s.recording))
            draw_size_label(painter, scene, view_selection);
        if (countdown)
            draw_countdown(painter, scene, view_selection);
        if (s.hovered_button != 255 && s.toolbar && !s.drag)
            draw_tooltip(painter, scene);
        if (s.help_visible)
            draw_help_panel(painter);
        return;
    }

    // The index is checked against the present list, and one beyond its end is treated as no
    // hovered window.
    bool hovering = s.hovered_window && *s.hovered_window < s.snap_targets.size();
    if (hovering)
        draw_window_highlight(painter, scene, s.snap_targets[*s.hovered_window], mouse_inside);
    draw_pointer();
    if (!mouse_inside)
        return;
    if (s.help_visible)
        draw_help_panel(painter);
    else if (!hovering)
        draw_hint_box(painter);
}

}

void SurfaceDeleter::operator()(cairo_surface_t* surface) const
{
    cairo_surface_destroy(surface);
}

// Turns an image of 4-byte pixels with straight alpha into a Cairo surface that owns its own copy,
// so the image may go afterwards. Gives null for an empty image, a width Cairo cannot handle, or a
// surface that could not be made.
SurfacePtr image_surface(velmox_core::Image const& image)
{
    if (image.empty())
        return nullptr;
    // A whole screen is megabytes that are written once, before the overlay can show: they
    // come from huge pages, which fault in far faster than cairo's own small ones.
    auto const stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(image.width));
    if (stride <= 0)
        return nullptr;
    auto const bytes = std::size_t(stride) * image.height;
    auto* data = static_cast<unsigned char*>(velmox::platform::allocate_huge(bytes));
    SurfacePtr surface(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, int(image.width), int(image.height), stride));
    // Cairo identifies user data by the key's address, not its contents, so the key is static.
    static cairo_user_data_key_t const owner {};
    // Cairo does not own memory passed to create_for_data. Attaching the block as user data frees
    // it with the last reference to the surface, even if a context still holds one after the
    // SurfacePtr is gone. If attaching fails, the callback never runs and the block is freed by
    // hand.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS
        || cairo_surface_set_user_data(surface.get(), &owner, data, [](void* block) { velmox::platform::free_huge(block, 0); })
            != CAIRO_STATUS_SUCCESS) {
        velmox::platform::free_huge(data, bytes);
        return nullptr;
    }
    velmox::platform::in_row_bands(int(image.height), bytes, [&](int begin, int end) {
        for (auto y = std::uint32_t(begin); y < std::uint32_t(end); ++y) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + y * std::size_t(stride));
            auto const* in = image.pixel(0, y);
            for (std::uint32_t x = 0; x < image.width; ++x, in += 4) {
                std::uint32_t a = in[3];
                // ARGB32 wants colours already multiplied by alpha. Adding 127 rounds to the
                // nearest value: 200 at alpha 128 is (25600 + 127) / 255 = 100. Opaque pixels come
                // out unchanged, and the sum stays far below 32 bits.
                auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                out[x] = a << 24 | premultiply(in[0]) << 16 | premultiply(in[1]) << 8 | premultiply(in[2]);
            }
        }
    });
    // The pixels were written behind Cairo's back; this makes it drop anything it has cached about
    // them before the surface is drawn.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void paint_selection_panel(cairo_t* cr, SelectionScene const& scene, cairo_surface_t* backdrop)
{
    cairo_save(cr);
    // Source replaces the old pixels, alpha included. With the usual operator, the transparent
    // fill used when there is no backdrop would leave the previous frame standing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (backdrop && scene.window_frame.width > 0 && scene.window_frame.height > 0) {
        // The snapshot is in the display's pixels; the panel draws in points.
        cairo_scale(cr, scene.window_frame.width / cairo_image_surface_get_width(backdrop),
            scene.window_frame.height / cairo_image_surface_get_height(backdrop));
        cairo_set_source_surface(cr, backdrop, 0, 0);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_restore(cr);

    // The picture goes to a layer of its own first, so that its holes show the backdrop
    // rather than punching through it.
    cairo_save(cr);
    cairo_push_group(cr);
    Painter painter(cr, { 0, 0, scene.window_frame.width, scene.window_frame.height });
    draw_selection_picture(painter, scene);
    cairo_pop_group_to_source(cr);
    // Over blends the layer on the backdrop: dimmed parts darken it, and cleared holes let it
    // through unchanged.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_paint(cr);
    cairo_restore(cr);
}

void paint_toolbar_panel(cairo_t* cr, ToolbarScene const& scene)
{
    // Wipes the previous toolbar first, so when there is none to draw the panel is left fully
    // transparent.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);

    auto const& s = scene.state;
    if (!s.toolbar)
        return;
    Painter painter(cr, { 0, 0, scene.window_frame.width, scene.window_frame.height });
    painter.rounded_path(global_to_view(*s.toolbar, scene.window_frame), 7);
    painter.fill(colour::toolbar_background);

    // The same list gives each button its cell by position and the timer its place by the list's
    // length, so it must be the list the toolbar's size was worked out from.
    auto list = selection::buttons(s.recording, s.camera);
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto const& button = list[i];
        Rect cell = global_to_view(layout::toolbar_button(*s.toolbar, i), scene.window_frame);
        Rect inner { cell.x + 2, cell.y + 2, cell.width - 4, cell.height - 4 };
        if (button.active) {
            painter.rounded_path(inner, 6);
            painter.fill(colour::active_button);
        }
        // Drawn over the active tint, so a button that is both active and hovered shows the two
        // together.
        if (s.hovered_button == std::uint8_t(button.kind)) {
            painter.rounded_path(inner, 6);
            painter.fill(colour::hovered_button);
        }
        painter.draw_text_centered(button.glyph, cell, { Face::System, 15 }, glyph_colour(button.kind));
    }

    if (!s.recording_started)
        return;
    Rect area = global_to_view(layout::timer_area(*s.toolbar, list.size()), scene.window_frame);
    painter.line_path({ area.x, area.y + 6 }, { area.x, area.y + area.height - 6 });
    painter.stroke(colour::hovered_button, 1);
    // Cuts to whole seconds, so 61.9 seconds still reads as 61 and the display never runs ahead.
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(scene.now - *s.recording_started).count();
    painter.draw_text_centered(layout::elapsed_text(elapsed), area, { Face::MonospacedDigit, 13 }, colour::timer_text);
}

}
