/*
 * Renders shapes, text and numbered discs with Cairo and Pango and saves the result as a PNG.
 * render_annotations prepares one premultiplied ARGB canvas, either transparent or filled from the
 * source image. draw_annotations wraps its memory in Cairo surfaces and has draw_annotation paint
 * the list in order, so later entries cover earlier ones. write_png then converts the finished
 * pixels to unpremultiplied RGBA rows. These steps share the one pixel vector, which must not be
 * resized while a surface points into it.
 */
#include "media/annotations.hpp"

#include "media/frame_renderer.hpp"
#include "media/image_file.hpp"
#include "media/output.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <numbers>
#include <pango/pangocairo.h>
#include <spng.h>
#include <vector>

namespace velmox_media {

namespace {

constexpr Color fallback_color { 0, 0.72, 1, 1 };
constexpr char const* annotation_font = "DejaVu Sans Mono";
// The angle between the shaft and either side of the head, about 25.7 degrees.
constexpr double arrow_head_spread = std::numbers::pi / 7;
// Cairo refuses surfaces above 32767 pixels a side, so larger canvases are drawn tile by tile.
constexpr std::uint32_t tile_side = 16384;

struct CairoDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionDeleter {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct SpngDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
// Drops the result of fclose, so write_png closes the file itself on success to notice a late
// write error.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Returns 0 to 15 for a digit of either case, or -1 for any other character, which parse_hex_color
// treats as malformed text.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The canvas as Cairo sees it: premultiplied native-endian ARGB, rows of 4 × width bytes.
struct Canvas {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint32_t> pixels;

    // Bytes per row, widened before multiplying because a 32-bit product would wrap from a width
    // of 2^30.
    std::size_t stride() const { return std::size_t(width) * 4; }
};

// Sizes that follow the canvas when the annotation does not give its own.
struct Metrics {
    double width;
    double height;
    // The shorter side, so default strokes and text come out the same on a canvas and on its
    // rotated counterpart.
    double smaller;
};

void set_color(cairo_t* cairo, Color color)
{
    cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

// Draws one line of text with its baseline's left end at (x, baseline), y growing downwards.
void show_line(cairo_t* cairo, std::string const& text, double size, double x, double baseline)
{
    std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_cairo_create_layout(cairo));
    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> font(pango_font_description_from_string(annotation_font));
    // An absolute size is in device units rather than points, so the text height in canvas pixels
    // does not depend on a font resolution.
    pango_font_description_set_absolute_size(font.get(), size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    // One line, however many line breaks the text holds.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.data(), int(text.size()));
    // Pango places a layout by its top edge, so the distance from there to the baseline is taken
    // off to make the baseline land where asked.
    double const ascent = double(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    cairo_move_to(cairo, x, baseline - ascent);
    pango_cairo_show_layout(cairo, layout.get());
}

// Coordinates below are canvas pixels with y growing downwards: a normalised (x, y) from
// the top-left corner is simply (W × x, H × y).
void draw_annotation(cairo_t* cairo, HeadlessAnnotation const& annotation, Metrics metrics)
{
    auto const color = parse_hex_color(annotation.color);
    // A given width is in canvas pixels. The default on a 1920 × 1080 canvas is 0.006 × 1080 =
    // 6.48, while on 400 × 300 the 1.8 is raised to 3.
    double const stroke = annotation.stroke_width.value_or(std::max(0.006 * metrics.smaller, 3.0));
    set_color(cairo, color);
    cairo_set_line_width(cairo, stroke);
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
    // Drops the current point left by the previous annotation (show_line leaves one); otherwise an
    // arc would start with a line from there.
    cairo_new_path(cairo);

    double const x = metrics.width * annotation.x;
    double const y = metrics.height * annotation.y;
    auto const& kind = annotation.kind;

    if (kind == "line" || kind == "arrow") {
        if (!annotation.x2 || !annotation.y2)
            return;
        double const x2 = metrics.width * *annotation.x2;
        double const y2 = metrics.height * *annotation.y2;
        cairo_move_to(cairo, x, y);
        cairo_line_to(cairo, x2, y2);
        cairo_stroke(cairo);
        if (kind == "line")
            return;
        // The direction of the shaft, in any quadrant. When both ends coincide it is 0, so the
        // head points right.
        double const angle = std::atan2(y2 - y, x2 - x);
        // The head grows with the stroke so that a thick shaft does not hide it. With a stroke of
        // 6.48 on 1920 × 1080 it is max(29.16, 27) = 29.16 pixels long.
        double const length = std::max(4.5 * stroke, 0.025 * metrics.smaller);
        cairo_move_to(cairo, x2, y2);
        cairo_line_to(cairo, x2 - length * std::cos(angle - arrow_head_spread), y2 - length * std::sin(angle - arrow_head_spread));
        cairo_line_to(cairo, x2 - length * std::cos(angle + arrow_head_spread), y2 - length * std::sin(angle + arrow_head_spread));
        cairo_close_path(cairo);
        cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cairo);
        return;
    }

    if (kind == "rectangle" || kind == "ellipse") {
        if (!annotation.width || !annotation.height)
            return;
        // Inset by half the stroke so the stroke stays inside the given bounds; a box
        // thinner than its stroke leaves nothing to draw.
        double const left = x + stroke / 2;
        double const top = y + stroke / 2;
        // A full stroke is taken off, half for each side: a box 100 wide with a stroke of 10 gives
        // a path 90 wide starting 5 in, whose outer edges are again 100 apart.
        double const width = metrics.width * *annotation.width - stroke;
        double const height = metrics.height * *annotation.height - stroke;
        if (width < 0 || height < 0)
            return;
        if (kind == "rectangle") {
            cairo_rectangle(cairo, left, top, width, height);
        } else {
            // A scale of 0 is an invalid matrix that would put the Cairo context into an error
            // state, and draw_annotations would then fail the whole picture.
            if (width == 0 || height == 0)
                return;
            cairo_save(cairo);
            cairo_translate(cairo, left + width / 2, top + height / 2);
            cairo_scale(cairo, width / 2, height / 2);
            cairo_arc(cairo, 0, 0, 1, 0, 2 * std::numbers::pi);
            // Restored before stroking: the path keeps its elliptical shape, but the pen is no
            // longer scaled and draws an even line.
            cairo_restore(cairo);
        }
        cairo_stroke(cairo);
        return;
    }

    if (kind == "text") {
        double const size = annotation.font_size.value_or(std::max(0.045 * metrics.smaller, 18.0));
        // The baseline lies one font size below y, so (x, y) is roughly the top-left corner of the
        // text.
        show_line(cairo, annotation.text.value_or(""), size, x, y + size);
        return;
    }

    if (kind == "number") {
        double const size = annotation.font_size.value_or(std::max(0.04 * metrics.smaller, 18.0));
        // Here (x, y) is the centre of the disc, unlike the corner used for text and boxes.
        cairo_arc(cairo, x, y, 0.85 * size, 0, 2 * std::numbers::pi);
        cairo_fill(cairo);
        auto const label = std::to_string(annotation.number.value_or(1));
        // The digits are opaque white whatever the annotation's colour and alpha, which apply to
        // the disc only.
        cairo_set_source_rgba(cairo, 1, 1, 1, 1);
        // Centres a monospaced label whose glyphs are 0.62 × size wide.
        show_line(cairo, label, size, x - 0.31 * size * double(label.size()), y + 0.42 * size);
    }
}

// Draws every annotation onto every tile of the canvas; each tile is a window onto the
// canvas's own memory, so nothing is copied.
MediaResult<void> draw_annotations(Canvas& canvas, std::vector<HeadlessAnnotation> const& annotations)
{
    // Taken from the whole canvas and not from a tile, so that default sizes agree across tile
    // borders.
    Metrics const metrics { double(canvas.width), double(canvas.height), double(std::min(canvas.width, canvas.height)) };
    for (std::uint32_t top = 0; top < canvas.height; top += tile_side) {
        for (std::uint32_t left = 0; left < canvas.width; left += tile_side) {
            // Tiles keep the stride of the full canvas, so each row of a tile skips over its
            // neighbours. A canvas 20000 wide has tiles at 0 and 16384, the second 3616 pixels
            // wide.
            auto* origin = reinterpret_cast<unsigned char*>(canvas.pixels.data()) + top * canvas.stride() + std::size_t(left) * 4;
            CairoSurfacePtr surface(cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_ARGB32,
                int(std::min(tile_side, canvas.width - left)), int(std::min(tile_side, canvas.height - top)), int(canvas.stride())));
            // Cairo reports a failure through the status of the returned surface, not through a
            // null pointer.
            if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
                return fail(errors::annotation_canvas_allocation);
            std::unique_ptr<cairo_t, CairoDeleter> cairo(cairo_create(surface.get()));
            // Shifts the tile's corner to the origin, so annotations use canvas coordinates on
            // every tile and the parts outside it are clipped.
            cairo_translate(cairo.get(), -double(left), -double(top));
            for (auto const& annotation : annotations)
                draw_annotation(cairo.get(), annotation, metrics);
            // Makes Cairo finish pending drawing before the pixels are read directly.
            cairo_surface_flush(surface.get());
            // An error stays in the context once set, so one check after the whole list covers
            // every annotation.
            if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS)
                return fail(errors::annotation_canvas_finalization);
        }
    }
    return {};
}

MediaResult<void> write_png(Canvas const& canvas, std::filesystem::path const& destination)
{
    // Overwritten in place: the destination is not removed first.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(destination.c_str(), "wb"));
    if (!file)
        return fail(errors::annotation_png_creation);
    std::unique_ptr<spng_ctx, SpngDeleter> png(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!png || spng_set_png_file(png.get(), file.get()))
        return fail(errors::annotation_png_creation);
    spng_ihdr header {};
    header.width = canvas.width;
    header.height = canvas.height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // With no image given, this only starts progressive encoding; the rows follow below, and the
    // finalize flag completes the PNG after the last one.
    if (spng_set_ihdr(png.get(), &header) || spng_encode_image(png.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        return fail(errors::annotation_png_creation);

    std::vector<std::uint8_t> row(canvas.stride());
    for (std::uint32_t y = 0; y < canvas.height; ++y) {
        auto const* pixel = canvas.pixels.data() + std::size_t(y) * canvas.width;
        for (std::uint32_t x = 0; x < canvas.width; ++x) {
            std::uint32_t const value = pixel[x];
            std::uint32_t const alpha = value >> 24;
            // Undoes the premultiplication with rounding: channel 64 at alpha 128 gives (16320 +
            // 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by zero. The cap
            // stops a channel larger than its alpha from wrapping in 8 bits.
            auto unpremultiply = [alpha](std::uint32_t channel) { return alpha ? std::uint8_t(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha)) : std::uint8_t(0); };
            row[x * 4] = unpremultiply(value >> 16 & 0xff);
            row[x * 4 + 1] = unpremultiply(value >> 8 & 0xff);
            row[x * 4 + 2] = unpremultiply(value & 0xff);
            row[x * 4 + 3] = std::uint8_t(alpha);
        }
        int const status = spng_encode_row(png.get(), row.data(), row.size());
        // SPNG_EOI is the normal answer to the last row, not an error.
        if (status != 0 && status != SPNG_EOI)
            return fail(errors::annotation_png_write);
    }
    // Flushing and closing are checked because buffered bytes may fail to be written only now.
    // release hands the file over so that the deleter does not close it a second time.
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0)
        return fail(errors::annotation_png_write);
    return {};
}

}

Color parse_hex_color(std::optional<std::string> const& text)
{
    std::string_view digits = text ? std::string_view(*text) : std::string_view("#00B7FF");
    while (digits.starts_with('#'))
        digits.remove_prefix(1);
    while (digits.ends_with('#'))
        digits.remove_suffix(1);
    // Both accepted lengths are even, so the loop below can read digits in pairs.
    if (digits.size() != 6 && digits.size() != 8)
        return fallback_color;
    double components[4] = { 0, 0, 0, 1 };
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int const high = hex_digit(digits[i]);
        int const low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0)
            return fallback_color;
        // Six digits leave the alpha at its initial 1. For example, "#FF8000" gives 1, 128 / 255 =
        // 0.502 and 0.
        components[i / 2] = double(high * 16 + low) / 255;
    }
    return { components[0], components[1], components[2], components[3] };
}

MediaResult<Response> render_annotations(request::RenderAnnotations const& request, Cancellation const&)
{
    if (request.width < 1 || request.height < 1)
        return fail(errors::annotation_canvas_empty);

    Canvas canvas { request.width, request.height, {} };
    try {
        // Zero is fully transparent in premultiplied ARGB. The count is widened first, since 65536
        // × 65536 would wrap to 0 in 32 bits.
        canvas.pixels.assign(std::size_t(request.width) * request.height, 0);
    } catch (std::bad_alloc const&) {
        return fail(errors::annotation_canvas_allocation);
    }

    if (request.source) {
        auto source = read_image(*request.source, Orientation::AsStored, PixelSize { request.width, request.height });
        if (!source) {
            velmox::log::warn("velmox_media::annotations", "{}", source.error().full());
            return fail(errors::annotation_source);
        }
        // Replaces the transparent pixels. Drawing and writing index by the requested width and
        // height, so the image must have exactly that size.
        canvas.pixels = premultiplied_argb(*source);
    }

    // Drawing comes before any work on the destination, so a failure here returns without opening
    // the output file.
    TRY(draw_annotations(canvas, request.annotations));

    auto const destination = TRY(create_output_directory(request.destination));
    TRY(write_png(canvas, destination));
    return Response { .path = destination };
}

}
