/*
 * Renders a string with Pango onto an in-memory cairo surface and returns it encoded as PNG,
 * without touching the disk. The picture's size is fixed by the caller and does not grow with the
 * text.
 */
#pragma once

#include <cairo.h>
#include <cstdint>
#include <pango/pangocairo.h>
#include <vector>

namespace velmox::test {

struct TextPicture {
    int width = 640;
    int height = 160;
    // The px suffix makes the size absolute, so glyphs do not change with the font resolution.
    char const* font = "DejaVu Sans 36px";
    // Pixels between the lines of a text with "\n" in it.
    int line_spacing = 0;
};

// Black text on white drawn with Pango, as PNG bytes: pictures for text recognition.
inline std::vector<std::uint8_t> text_png(char const* text, TextPicture const& picture = {})
{
    auto const width = picture.width;
    auto const height = picture.height;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string(picture.font);
    pango_layout_set_font_description(layout, font);
    // Pango counts in 1/PANGO_SCALE of a pixel: 4 pixels become 4 * 1024 = 4096.
    pango_layout_set_spacing(layout, picture.line_spacing * PANGO_SCALE);
    pango_layout_set_text(layout, text, -1);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The layout's top left corner. No wrap width is set, so at width 640 a line beyond 600 pixels
    // is cut off.
    cairo_move_to(cr, 40, 40);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, unsigned char const* data, unsigned int length) {
            // Cairo delivers the PNG in several pieces, which are appended in order.
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
            bytes->insert(bytes->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

}
