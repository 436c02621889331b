#include "app/capture/scrolling_review.hpp"

#include "core/capture/scrolling/scrolling.hpp"
#include "overlay/drawing.hpp"
#include "platform/main_loop.hpp"

#include <algorithm>
#include <cairo.h>
#include <fmt/core.h>
#include <gtk/gtk.h>
#include <vector>

namespace velmox::capture {

using velmox_core::Image;
using velmox_overlay::drawing::SurfacePtr;

// Cairo surfaces and X windows stop at 32767 pixels a side, and a stitched page can be far
// taller: the picture is held in bands and drawn into a fixed-size view that scrolls itself.
static constexpr std::uint32_t band_rows = 4096;
static constexpr double view_height = review_min_height;
static constexpr double wheel_step = 48;

static constexpr int continue_response = 1000;
static constexpr int discard_response = 1001;

static constexpr char const* preview_description
    = "Full scrolling capture preview with horizontal rules marking stitched seams";

double review_preview_height(std::uint32_t width, std::uint32_t height)
{
    return std::max(double(height) * review_width / double(std::max<std::uint32_t>(width, 1)), review_min_height);
}

std::string review_explanation(std::uint64_t segments, std::uint64_t seams, bool has_sticky)
{
    std::string_view note = has_sticky
        ? "Cyan rules mark verified seams; amber rules flag sticky or fixed-position content. Inspect every amber join "
          "for repetition. If a fixed bar repeats, discard and retry with that bar outside the selection."
        : "Cyan rules mark every verified seam. Scroll through the complete image and inspect each join before continuing.";
    return fmt::format("{} segments · {} seams\n\n{}\n\nContinue opens the normal editor with the clean, unmarked image. "
                       "Discard saves nothing.",
        segments, seams, note);
}

namespace {

struct Band {
    SurfacePtr surface;
    std::uint32_t top = 0; // first row in the preview image
    std::uint32_t rows = 0;
};

// The scaled preview drawn into the view, scrolled by the adjustment. Lives on the stack of
// review_scrolling_capture while the dialog runs; the widgets only point at it.
struct Preview {
    std::vector<Band> bands;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double shown_height = 0; // the preview's height in points
    GtkAdjustment* adjustment = nullptr; // belongs to the scrollbar
    GtkWidget* area = nullptr;           // belongs to the dialog
};

std::vector<Band> bands_of(Image const& image)
{
    std::vector<Band> bands;
    for (std::uint32_t top = 0; top < image.height; top += band_rows) {
        std::uint32_t rows = std::min(band_rows, image.height - top);
        Image band { image.width, rows, {} };
        auto first = image.pixels.begin() + std::ptrdiff_t(image.stride() * top);
        band.pixels.assign(first, first + std::ptrdiff_t(image.stride() * rows));
        bands.push_back({ velmox_overlay::drawing::image_surface(band), top, rows });
    }
    return bands;
}

gboolean draw_preview(GtkWidget*, cairo_t* cr, gpointer data)
{
    auto const& preview = *static_cast<Preview const*>(data);
    if (preview.width == 0 || preview.height == 0)
        return FALSE;
    // Scaled proportionally to fit review_width × shown_height, centred, like the picture in
    // a fixed frame; a short capture sits in the middle of the minimum height.
    double const scale = std::min(review_width / preview.width, preview.shown_height / preview.height);
    double const left = (review_width - preview.width * scale) / 2;
    double const top = (preview.shown_height - preview.height * scale) / 2 - gtk_adjustment_get_value(preview.adjustment);
    double clip_x1 = 0, clip_y1 = 0, clip_x2 = 0, clip_y2 = 0;
    cairo_clip_extents(cr, &clip_x1, &clip_y1, &clip_x2, &clip_y2);
    for (auto const& band : preview.bands) {
        double const band_top = top + band.top * scale;
        double const band_bottom = band_top + band.rows * scale;
        if (!band.surface || band_bottom < clip_y1 || band_top > clip_y2)
            continue;
        cairo_save(cr);
        cairo_translate(cr, left, band_top);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, band.surface.get(), 0, 0);
        // Padding keeps the bands' edges from blending with transparency where they meet.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_rectangle(cr, 0, 0, preview.width, band.rows);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    return FALSE;
}

gboolean scroll_preview(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto const& preview = *static_cast<Preview const*>(data);
    double delta = 0;
    switch (event->scroll.direction) {
    case GDK_SCROLL_UP:
        delta = -wheel_step;
        break;
    case GDK_SCROLL_DOWN:
        delta = wheel_step;
        break;
    case GDK_SCROLL_SMOOTH:
        delta = event->scroll.delta_y * wheel_step;
        break;
    default:
        return FALSE;
    }
    gtk_adjustment_set_value(preview.adjustment, gtk_adjustment_get_value(preview.adjustment) + delta);
    return TRUE;
}

void redraw_preview(GtkAdjustment*, gpointer data)
{
    gtk_widget_queue_draw(static_cast<Preview const*>(data)->area);
}

// The framed, scrollable view of the preview; the top of the capture shows first.
GtkWidget* preview_view(Preview& preview)
{
    // (transfer floating) The scrollbar sinks it.
    preview.adjustment = gtk_adjustment_new(0, 0, preview.shown_height, wheel_step, view_height - wheel_step, view_height);
    preview.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(preview.area, int(review_width), int(view_height));
    gtk_widget_add_events(preview.area, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(preview.area, "draw", G_CALLBACK(draw_preview), &preview);
    g_signal_connect(preview.area, "scroll-event", G_CALLBACK(scroll_preview), &preview);
    g_signal_connect(preview.adjustment, "value-changed", G_CALLBACK(redraw_preview), &preview);
    atk_object_set_description(gtk_widget_get_accessible(preview.area), preview_description);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), preview.area, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, preview.adjustment), FALSE, FALSE, 0);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(frame), row);
    return frame;
}

}

Result<bool> review_scrolling_capture(velmox_core::capture::scrolling::ScrollingCapture const& capture)
{
    if (!platform::is_main_thread())
        return fail("scrolling capture review must run on the main thread");
    if (!platform::initialise_toolkit_once())
        return fail("could not show the scrolling capture review: no display is available");

    Preview preview;
    preview.width = capture.review_image.width;
    preview.height = capture.review_image.height;
    preview.shown_height = review_preview_height(capture.image.width, capture.image.height);
    preview.bands = bands_of(capture.review_image);

    // The dialog is a top-level window: destroyed below, which also ends every widget in it.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
        capture.has_sticky ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", "Review scrolling capture");
    gtk_window_set_title(GTK_WINDOW(dialog), "Review scrolling capture");
    auto const explanation = review_explanation(capture.segments, capture.seams.size(), capture.has_sticky);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", explanation.c_str());
    GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(message_area), preview_view(preview), FALSE, FALSE, 0);

    GtkWidget* continue_button = gtk_dialog_add_button(GTK_DIALOG(dialog), "Continue to Editor", continue_response);
    // Escape closes a dialog, which answers like Discard.
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Discard", discard_response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), continue_response);

    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(continue_button);
    gtk_window_present(GTK_WINDOW(dialog));
    int const response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == continue_response;
}

}
