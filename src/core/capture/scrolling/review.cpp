/*
 * Draws a coloured rule across the stitched image at each seam and returns the result as a new
 * image. render_review_image copies the pixels into a cairo surface, paints over them through a
 * context and copies them back, converting between straight and premultiplied alpha each way. The
 * deleters release both cairo objects on every return path.
 */
#include "core/capture/scrolling/scrolling.hpp"

#include <algorithm>
#include <cairo.h>
#include <fmt/format.h>
#include <limits>
#include <memory>

namespace velmox_core::capture::scrolling {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

struct Colour {
    double red, green, blue;
};
constexpr Colour sticky_colour { 0.97, 0.79, 0.53 }; // amber
constexpr Colour verified_colour { 0.49, 0.69, 0.76 }; // cyan
constexpr double rule_alpha = 0.94;
constexpr int rule_rows = 4;

// Cairo keeps premultiplied native-endian ARGB words; Image is straight RGBA bytes.
void copy_into_surface(Image const& image, cairo_surface_t* surface)
{
    auto* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            auto const* p = image.pixel(x, y);
            std::uint32_t a = p[3];
            // Adding 127 rounds to nearest: a channel of 200 at alpha 128 becomes 25727 / 255 =
            // 100.
            auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) | premultiply(p[2]);
        }
    }
    // The pixels were written without cairo's knowledge, so it must be told before it draws on
    // them.
    cairo_surface_mark_dirty(surface);
}

Image copy_out_of_surface(cairo_surface_t* surface, std::uint32_t width, std::uint32_t height)
{
    // Finishes any pending drawing so that the bytes read below are the final ones.
    cairo_surface_flush(surface);
    auto image = Image::blank(width, height);
    auto const* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < height; ++y) {
        auto const* in = reinterpret_cast<std::uint32_t const*>(data + std::size_t(y) * stride);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t word = in[x];
            std::uint32_t a = word >> 24;
            // A fully transparent pixel has no colour to recover and would divide by zero, so it
            // becomes black. The round trip can lose a step: 200 at alpha 128 was stored as 100
            // and returns as 25564 / 128 = 199.
            auto unpremultiply = [a](std::uint32_t c) { return a == 0 ? 0u : std::min<std::uint32_t>((c * 255 + a / 2) / a, 255); };
            auto* p = image.pixel(x, y);
            p[0] = std::uint8_t(unpremultiply((word >> 16) & 0xff));
            p[1] = std::uint8_t(unpremultiply((word >> 8) & 0xff));
            p[2] = std::uint8_t(unpremultiply(word & 0xff));
            p[3] = std::uint8_t(a);
        }
    }
    return image;
}

}

velmox::Result<Image> render_review_image(Image const& stitched, std::vector<ScrollSeam> const& seams, RowDirection direction)
{
    constexpr auto max_side = std::uint32_t(std::numeric_limits<int>::max());
    if (stitched.empty() || stitched.width > max_side || stitched.height > max_side)
        return velmox::fail("could not create scrolling review canvas");
    int width = int(stitched.width);
    int height = int(stitched.height);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // On failure cairo hands back a surface in an error state rather than null, so the status has
    // to be asked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return velmox::fail("could not create scrolling review canvas");
    copy_into_surface(stitched, surface.get());

    std::unique_ptr<cairo_t, ContextDeleter> cairo(cairo_create(surface.get()));
    // Captures that grow at the top count positions from the bottom: 1000 in a 3000-row image is
    // row 2000.
    for (auto const& seam : seams) {
        // The row where the seam's strip meets the content it continues.
        std::int64_t row = direction == RowDirection::Below ? std::int64_t(seam.position) : std::int64_t(height) - std::int64_t(seam.position);
        std::int64_t top = std::max<std::int64_t>(row - 2, 0);
        // Near the bottom edge the rule moves up to keep its 4 rows: row 999 of 1000 gives top
        // 997, then 996.
        if (top + rule_rows > height)
            top = std::max<std::int64_t>(height - rule_rows, 0);
        auto colour = seam.sticky ? sticky_colour : verified_colour;
        cairo_set_source_rgba(cairo.get(), colour.red, colour.green, colour.blue, rule_alpha);
        cairo_rectangle(cairo.get(), 0, double(top), double(width), rule_rows);
        cairo_fill(cairo.get());
    }
    // An error sticks to the context, so one check after the loop covers every seam.
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS)
        return velmox::fail(fmt::format("could not render scrolling review image: {}", cairo_status_to_string(cairo_status(cairo.get()))));
    return copy_out_of_surface(surface.get(), stitched.width, stitched.height);
}

}
