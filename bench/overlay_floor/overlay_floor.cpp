// The least a selection overlay costs with GTK 3 on X11 without a compositor: GTK started, a
// snapshot of the screen, then one override-redirect window over the whole screen that paints
// it. The window is GDK's own, without a widget or theme, which is less than a GTK popup. With
// "--bare" there is no snapshot and nothing is painted. bench_startup measures it from its
// start to its window mapped, beside `velmox agent-capture` and slop.
#include <cairo.h>
#include <cstring>
#include <gtk/gtk.h>

namespace {

struct Overlay {
    GdkWindow* window = nullptr;
    cairo_surface_t* snapshot = nullptr;
};

void paint(Overlay const& overlay)
{
    auto* region = cairo_region_create();
    auto* frame = gdk_window_begin_draw_frame(overlay.window, region);
    auto* cr = gdk_drawing_context_get_cairo_context(frame);
    cairo_set_source_surface(cr, overlay.snapshot, 0, 0);
    cairo_paint(cr);
    gdk_window_end_draw_frame(overlay.window, frame);
    cairo_region_destroy(region);
}

}

int main(int argc, char** argv)
{
    bool const bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
    gtk_init(&argc, &argv);
    GdkWindow* root = gdk_get_default_root_window();
    int const width = gdk_window_get_width(root);
    int const height = gdk_window_get_height(root);
    Overlay overlay;
    if (!bare) {
        overlay.snapshot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_t* cr = cairo_create(overlay.snapshot);
        gdk_cairo_set_source_window(cr, root, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    GdkWindowAttr attributes {};
    attributes.width = width;
    attributes.height = height;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.window_type = GDK_WINDOW_TEMP;
    attributes.event_mask = GDK_EXPOSURE_MASK;
    overlay.window = gdk_window_new(nullptr, &attributes, 0);
    if (!bare) {
        gdk_event_handler_set(
            [](GdkEvent* event, gpointer data) {
                auto const& overlay = *static_cast<Overlay*>(data);
                if (event->type == GDK_EXPOSE && event->expose.window == overlay.window)
                    paint(overlay);
            },
            &overlay, nullptr);
    }
    gdk_window_show(overlay.window);
    gtk_main();
    return 0;
}
