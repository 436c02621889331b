/*
 * Checks annotation rendering by drawing onto small canvases, decoding the written PNG and looking
 * at single pixels or at the bounds of what was painted. Most tests build annotations with the
 * helpers and call the renderer directly; the failure cases send request text through the engine
 * instead, to check codes and messages. Positions and sizes are fractions of the canvas, so the
 * expected pixels follow from multiplying by its width and height. Each test writes into its own
 * temporary folder.
 */
#include "media/annotations.hpp"
#include "engine_call.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <memory>
#include <spng.h>

using namespace velmox_media;
using velmox::test::TempDir;

namespace {

// A decoded picture, stored row by row with four bytes a pixel. After a partial read `height` is
// still that of the whole image, so `at` may be asked only for rows that were decoded.
struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<int, 4> at(std::uint32_t x, std::uint32_t y) const
    {
        // The row offset is widened to size_t before multiplying, so that large canvases do not
        // overflow 32 bits. With a width of 100, pixel (3, 2) starts at byte (2 × 100 + 3) × 4 =
        // 812.
        auto const* p = rgba.data() + (std::size_t(y) * width + x) * 4;
        return { p[0], p[1], p[2], p[3] };
    }
};

// Decodes the first `rows` rows (all of them when none), so a huge canvas is checked
// without holding all of it.
Png read_png(std::filesystem::path const& path, std::optional<std::uint32_t> rows = std::nullopt)
{
    auto bytes = velmox::test::read_file(path);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
    // The decoder reads from `bytes` in place, so the buffer has to stay alive until the last row
    // is decoded.
    spng_set_png_buffer(context.get(), bytes.data(), bytes.size());
    spng_ihdr header {};
    EXPECT_EQ(spng_get_ihdr(context.get(), &header), 0);
    // For now the height is the number of rows to decode, which sizes the buffer and bounds the
    // loop below.
    Png png { header.width, std::min(header.height, rows.value_or(header.height)), {} };
    png.rgba.resize(std::size_t(png.width) * png.height * 4);
    // Progressive mode with no output buffer only prepares the decoding; the rows are then fetched
    // one by one.
    EXPECT_EQ(spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE), 0);
    for (std::uint32_t y = 0; y < png.height; ++y) {
        int const status = spng_decode_row(context.get(), png.rgba.data() + std::size_t(y) * png.width * 4, std::size_t(png.width) * 4);
        // The image's last row is reported as SPNG_EOI rather than 0, so both count as success.
        EXPECT_TRUE(status == 0 || status == SPNG_EOI) << status;
    }
    // From here on the height is the file's own, so a caller who read 1025 of 2048 rows can still
    // check for 2048.
    png.height = header.height;
    return png;
}

// Makes a two-point annotation running from (x, y) to (x2, y2). The stroke width stays unset, so
// the renderer's default applies unless a test sets one.
HeadlessAnnotation segment(std::string kind, double x, double y, double x2, double y2, std::string color)
{
    HeadlessAnnotation annotation { .kind = std::move(kind), .x = x, .y = y };
    annotation.x2 = x2;
    annotation.y2 = y2;
    annotation.color = std::move(color);
    return annotation;
}

// Makes an annotation with a top left corner and a size; 0, 0, 1, 1 covers the whole canvas.
HeadlessAnnotation box(std::string kind, double x, double y, double width, double height, std::string color)
{
    HeadlessAnnotation annotation { .kind = std::move(kind), .x = x, .y = y };
    annotation.width = width;
    annotation.height = height;
    annotation.color = std::move(color);
    return annotation;
}

// Runs one render and decodes its file. The folder `out` is not made here, so the render has to
// create it. A failed render is recorded and yields an empty picture, as there is no file to read.
// Repeated calls with the same folder overwrite the same PNG.
Png render(TempDir const& dir, std::uint32_t width, std::uint32_t height, std::vector<HeadlessAnnotation> annotations, std::optional<std::filesystem::path> source = {})
{
    request::RenderAnnotations request { source, dir / "out" / "annotated.png", width, height, std::move(annotations) };
    auto response = render_annotations(request, Cancellation(nullptr, nullptr));
    EXPECT_TRUE(response) << response.error().message;
    if (!response)
        return {};
    EXPECT_EQ(response->path, request.destination);
    return read_png(request.destination);
}

// These are compared exactly, so a pixel partly covered by an antialiased edge matches neither.
constexpr std::array<int, 4> transparent { 0, 0, 0, 0 };
constexpr std::array<int, 4> red { 255, 0, 0, 255 };

TEST(MediaAnnotations, ParsesColors)
{
    struct Case {
        std::optional<std::string> text;
        Color color;
    };
    // Text that cannot be read gives a green of 0.72, slightly different from the 183/255 (about
    // 0.718) of an absent colour.
    Color const light_blue { 0, 0.72, 1, 1 };
    // Marks are dropped from both ends and either letter case is read, but just six or eight
    // digits are accepted. The last pair is alpha: 80 is 128, hence 128/255. "#+f0000" has the
    // right length, yet its sign must not slip through as part of a number.
    Case const cases[] = {
        { "#ff0000", { 1, 0, 0, 1 } },
        { "FF0000", { 1, 0, 0, 1 } },
        { "##00ff00#", { 0, 1, 0, 1 } },
        { "#ff000080", { 1, 0, 0, 128.0 / 255 } },
        { std::nullopt, { 0, 183.0 / 255, 1, 1 } },
        { "red", light_blue },
        { "#FFF", light_blue },
        { "#ff00zz", light_blue },
        { "#+f0000", light_blue },
        { "", light_blue },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_hex_color(c.text), c.color) << c.text.value_or("(absent)");
}

TEST(MediaAnnotations, EmptyCanvasIsTransparent)
{
    TempDir dir;
    auto png = render(dir, 100, 60, {});
    EXPECT_EQ(png.width, 100u);
    EXPECT_EQ(png.height, 60u);
    // All 24000 bytes must be 0, colour as well as alpha.
    EXPECT_EQ(png.rgba, std::vector<std::uint8_t>(100 * 60 * 4, 0));
}

TEST(MediaAnnotations, ArrowColoursItsLineAndHead)
{
    TempDir dir;
    // Default stroke on 1000 × 500 is 3 px; the head is 13.5 px long, pointing right.
    auto png = render(dir, 1000, 500, { segment("arrow", 0.1, 0.1, 0.9, 0.1, "#FF0000") });
    for (std::uint32_t x : { 100u, 300u, 500u, 880u })
        EXPECT_EQ(png.at(x, 50), red) << x;
    // A 3 px stroke centred on y = 50 covers 48.5 to 51.5, so rows 47 and 53 are clear of it while
    // row 50 is fully painted.
    EXPECT_EQ(png.at(500, 47), transparent);
    EXPECT_EQ(png.at(500, 53), transparent);
    EXPECT_EQ(png.at(95, 50), transparent);
    // Inside the head but off the shaft.
    EXPECT_EQ(png.at(890, 53), red);
    EXPECT_EQ(png.at(890, 47), red);
    // With its tip at x = 900 the head begins at 886.5, so 884 lies behind it and 903 beyond the
    // tip.
    EXPECT_EQ(png.at(884, 58), transparent);
    EXPECT_EQ(png.at(903, 50), transparent);

    // A line draws the same shaft and no head.
    png = render(dir, 1000, 500, { segment("line", 0.1, 0.1, 0.9, 0.1, "#FF0000") });
    EXPECT_EQ(png.at(500, 50), red);
    EXPECT_EQ(png.at(890, 54), transparent);
}

TEST(MediaAnnotations, HalfTransparentColour)
{
    TempDir dir;
    auto annotation = segment("line", 0, 0.5, 1, 0.5, "#FF000080");
    annotation.stroke_width = 10;
    auto png = render(dir, 200, 100, { annotation });
    auto pixel = png.at(100, 50);
    // Hex 80 is 128. The red stays near 255 because PNG stores colour that is not multiplied by
    // alpha; a premultiplied value would be about 128. The tolerance allows for rounding when
    // converting back.
    EXPECT_EQ(pixel[3], 128);
    EXPECT_NEAR(pixel[0], 255, 1);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
}

TEST(MediaAnnotations, BoxesStayInsideTheirBounds)
{
    TempDir dir;
    auto png = render(dir, 1000, 500, { box("rectangle", 0, 0, 1, 1, "#FF0000") });
    // The 3 px stroke is moved inwards instead of being centred on the edge, so it fills columns 0
    // to 2 and leaves column 4 clear.
    EXPECT_EQ(png.at(0, 250), red);
    EXPECT_EQ(png.at(2, 250), red);
    EXPECT_EQ(png.at(999, 250), red);
    EXPECT_EQ(png.at(500, 0), red);
    EXPECT_EQ(png.at(500, 499), red);
    EXPECT_EQ(png.at(4, 250), transparent);
    EXPECT_EQ(png.at(500, 250), transparent);

    png = render(dir, 1000, 500, { box("ellipse", 0, 0, 1, 1, "#FF0000") });
    EXPECT_EQ(png.at(1, 250), red);
    EXPECT_EQ(png.at(500, 1), red);
    EXPECT_EQ(png.at(3, 3), transparent);
    EXPECT_EQ(png.at(500, 250), transparent);

    // Members a kind needs but lacks, and unknown kinds, draw nothing.
    HeadlessAnnotation no_end { .kind = "arrow", .x = 0.1, .y = 0.1 };
    HeadlessAnnotation no_size { .kind = "rectangle", .x = 0.1, .y = 0.1 };
    // Kinds are matched with their letter case. This one has its size and colour, so the capital
    // letter alone keeps it from being drawn.
    auto unknown = box("Rectangle", 0, 0, 1, 1, "#FF0000");
    png = render(dir, 50, 50, { no_end, no_size, unknown });
    EXPECT_EQ(png.rgba, std::vector<std::uint8_t>(50 * 50 * 4, 0));
}

// Bounds of the pixels that are not transparent.
struct Extent {
    // The starting values are reversed so that the first pixel found replaces them all; a blank
    // picture keeps left greater than right.
    std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
};

// The bounds are inclusive: a lone pixel at (5, 7) gives 5 for left and right and 7 for top and
// bottom. Faint edge pixels count too.
Extent painted(Png const& png)
{
    Extent extent;
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x)
            if (png.at(x, y)[3] != 0)
                extent = { std::min(extent.left, x), std::min(extent.top, y), std::max(extent.right, x), std::max(extent.bottom, y) };
    return extent;
}

TEST(MediaAnnotations, TextHangsBelowItsAnchor)
{
    TempDir dir;
    HeadlessAnnotation text { .kind = "text", .x = 0.1, .y = 0.2 };
    // The line break must not begin a second line: both words side by side reach past x = 200, and
    // a second line would go below y = 90.
    text.text = "Hello\nworld";
    text.color = "#00FF00";
    text.font_size = 40;
    auto png = render(dir, 400, 200, { text });
    auto extent = painted(png);
    // The anchor is (0.1 × 400, 0.2 × 200) = (40, 40). The upper limits leave room for the blank
    // space a font keeps around its glyphs.
    EXPECT_GE(extent.left, 40u);
    EXPECT_LT(extent.left, 46u);
    EXPECT_GE(extent.top, 40u);
    EXPECT_LT(extent.top, 60u);
    // One line: the glyphs end within the line's height.
    EXPECT_LE(extent.bottom, 90u);
    EXPECT_GT(extent.right, 200u);
}

TEST(MediaAnnotations, NumberBadge)
{
    TempDir dir;
    // No number is set, so the badge falls back to the label "1".
    HeadlessAnnotation badge { .kind = "number", .x = 0.5, .y = 0.5 };
    badge.color = "#FF0000";
    badge.font_size = 40;
    auto png = render(dir, 200, 200, { badge });
    // A circle of radius 34 around (100, 100).
    auto extent = painted(png);
    // 100 - 34 = 66 and 100 + 34 = 134; the tolerance covers the antialiased rim.
    EXPECT_NEAR(extent.left, 66, 1);
    EXPECT_NEAR(extent.right, 134, 1);
    EXPECT_NEAR(extent.top, 66, 1);
    EXPECT_NEAR(extent.bottom, 134, 1);
    // This point is 28 px from the centre, inside the circle but left of the label.
    EXPECT_EQ(png.at(72, 100), red);

    // The label "1" is white and centred on the badge.
    auto white_extent = [](Png const& png) {
        // Only pure white counts, which leaves out the red disc and the blended edges of the
        // digits.
        Extent extent;
        for (std::uint32_t y = 0; y < png.height; ++y)
            for (std::uint32_t x = 0; x < png.width; ++x)
                if (png.at(x, y) == std::array<int, 4> { 255, 255, 255, 255 })
                    extent = { std::min(extent.left, x), std::min(extent.top, y), std::max(extent.right, x), std::max(extent.bottom, y) };
        return extent;
    };
    auto label = white_extent(png);
    // The tolerance is needed because a digit's ink is not always centred in the space it takes.
    EXPECT_NEAR((label.left + label.right) / 2.0, 100, 4);
    EXPECT_NEAR((label.top + label.bottom) / 2.0, 100, 4);

    badge.number = 42;
    label = white_extent(render(dir, 200, 200, { badge }));
    EXPECT_NEAR((label.left + label.right) / 2.0, 100, 4);
    // At font size 40 a width above 35 px takes two digits, so the label is 42 and not the
    // fallback.
    EXPECT_GT(label.right - label.left, 35u);
}

TEST(MediaAnnotations, SourceIsStretchedUnderTheAnnotations)
{
    TempDir dir;
    // A 40 × 10 source: red left half, blue right half.
    auto source = dir / "source.png";
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 10), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cairo.get(), 1, 0, 0);
    cairo_rectangle(cairo.get(), 0, 0, 20, 10);
    cairo_fill(cairo.get());
    cairo_set_source_rgb(cairo.get(), 0, 0, 1);
    cairo_rectangle(cairo.get(), 20, 0, 20, 10);
    cairo_fill(cairo.get());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), source.c_str()), CAIRO_STATUS_SUCCESS);

    // The source is scaled 2.5 times across and 10 times down, which puts the colour border at x =
    // 50. Had its proportions been kept, it would fill only 25 rows, and the samples at rows 20
    // and 80 would miss it.
    auto png = render(dir, 100, 100, { segment("line", 0, 0.9, 1, 0.9, "#00FF00") }, source);
    EXPECT_EQ(png.at(20, 20), red);
    EXPECT_EQ(png.at(80, 80), (std::array<int, 4> { 0, 0, 255, 255 }));
    EXPECT_EQ(png.at(50, 90), (std::array<int, 4> { 0, 255, 0, 255 }));
}

TEST(MediaAnnotations, Failures)
{
    TempDir dir;
    auto destination = dir / "out.png";
    // `source` is inserted as raw JSON, so it can be null or a quoted path. `destination` is
    // captured by reference, so assigning it later changes the requests built after that.
    auto request = [&](std::string_view source, int width) {
        return fmt::format(R"({{"operation":"render_annotations","source":{},"destination":"{}","width":{},"height":10,"annotations":[]}})", source, destination.string(), width);
    };
    EXPECT_EQ(test::call_engine(request("null", 0)), (test::Answer { 31, R"({"error":"annotation canvas is empty"})" }));
    EXPECT_FALSE(std::filesystem::exists(destination));
    velmox::test::write_file(dir / "not-an-image.png", "hello");
    EXPECT_EQ(test::call_engine(request(fmt::format("\"{}\"", (dir / "not-an-image.png").string()), 10)), (test::Answer { 33, R"({"error":"could not decode annotation source"})" }));
    // A missing file and one that is not an image give the same answer, and neither leaves a
    // destination behind.
    EXPECT_EQ(test::call_engine(request(fmt::format("\"{}\"", (dir / "missing.png").string()), 10)), (test::Answer { 33, R"({"error":"could not decode annotation source"})" }));
    EXPECT_FALSE(std::filesystem::exists(destination));

    // The destination is overwritten in place.
    velmox::test::write_file(destination, "old");
    EXPECT_EQ(test::call_engine(request("null", 10)), test::written(destination));
    EXPECT_EQ(read_png(destination).width, 10u);

    // A folder already standing at the destination path cannot be opened as a file, which brings
    // about the creation error.
    std::filesystem::create_directory(dir / "dir.png");
    destination = dir / "dir.png";
    EXPECT_EQ(test::call_engine(request("null", 10)), (test::Answer { 35, R"({"error":"could not create annotation PNG"})" }));
}

TEST(MediaAnnotations, CanvasWiderThanCairoAllows)
{
    TempDir dir;
    // Cairo's image surfaces end at 32767 px a side, so this width is one too many for a single
    // surface and the canvas has to be drawn in tiles.
    request::RenderAnnotations request { std::nullopt, dir / "wide.png", 32768, 2048, { segment("line", 0.01, 0.5, 0.99, 0.5, "#FF0000") } };
    ASSERT_TRUE(render_annotations(request, Cancellation(nullptr, nullptr)));
    // The line lies on row 1024, so 1025 rows are enough: about 134 MB of pixels instead of 268
    // MB.
    auto png = read_png(request.destination, 1025);
    ASSERT_EQ(png.width, 32768u);
    ASSERT_EQ(png.height, 2048u);
    // Both sides of the tile border carry the same line.
    for (std::uint32_t x : { 1000u, 16383u, 16384u, 30000u })
        EXPECT_EQ(png.at(x, 1024), red) << x;
    // The second tile's first column is clear away from the line, so the border itself leaves no
    // seam.
    EXPECT_EQ(png.at(16384, 1000), transparent);
}

}
