#include "media/frame_renderer.hpp"

#include "support/support.hpp"

#include <cairo.h>
#include <cmath>
#include <gtest/gtest.h>

using namespace velmox_media;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(Rgb const&) const = default;
};

std::ostream& operator<<(std::ostream& stream, Rgb const& colour)
{
    return stream << "(" << colour.r << ", " << colour.g << ", " << colour.b << ")";
}

CairoSurfacePtr solid(int width, int height, Rgb colour)
{
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    auto* context = cairo_create(surface.get());
    cairo_set_source_rgb(context, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_paint(context);
    cairo_destroy(context);
    return surface;
}

// Four quarters: red top left, green top right, blue bottom left, white bottom right.
CairoSurfacePtr quarters(int width, int height)
{
    auto surface = solid(width, height, { 255, 255, 255 });
    auto* context = cairo_create(surface.get());
    auto fill = [&](double x, double y, double r, double g, double b) {
        cairo_set_source_rgb(context, r, g, b);
        cairo_rectangle(context, x, y, width / 2.0, height / 2.0);
        cairo_fill(context);
    };
    fill(0, 0, 1, 0, 0);
    fill(width / 2.0, 0, 0, 1, 0);
    fill(0, height / 2.0, 0, 0, 1);
    cairo_destroy(context);
    return surface;
}

std::filesystem::path png(velmox::test::TempDir const& directory, std::string_view name, int width, int height, Rgb colour)
{
    auto path = directory / name;
    auto surface = solid(width, height, colour);
    EXPECT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
    return path;
}

// The colour at x, y counted from the top-left corner.
Rgb pixel(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    auto const* data = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4;
    return { data[2], data[1], data[0] };
}

Rgb const black { 0, 0, 0 };
Rgb const red { 255, 0, 0 };
Rgb const green { 0, 255, 0 };
Rgb const white { 255, 255, 255 };

TEST(FrameRenderer, FileOverlayOnlyInItsWindow)
{
    velmox::test::TempDir directory;
    auto overlay = png(directory, "overlay.png", 10, 10, red);
    FrameRenderer renderer({ { overlay, 2, 4 } }, {}, {}, std::nullopt, {}, 40, 30);
    auto source = solid(80, 60, black);
    struct Case {
        double s;
        Rgb colour;
    };
    for (auto [s, colour] : { Case { 1.99, black }, { 2, red }, { 3, red }, { 4, red }, { 4.01, black } }) {
        auto* frame = renderer.render_frame(source.get(), s, 0);
        EXPECT_EQ(cairo_image_surface_get_width(frame), 40);
        EXPECT_EQ(pixel(frame, 0, 0), colour) << s;
        EXPECT_EQ(pixel(frame, 39, 29), colour) << s;
    }
    EXPECT_TRUE(renderer.passes_through(1.99, 0));
    EXPECT_FALSE(renderer.passes_through(2, 0));
}

TEST(FrameRenderer, MotionOverlayFollowsItsPath)
{
    struct Case {
        double t;
        double x;
        double y;
    };
    std::vector<MotionPoint> const path { { 0, 0, 0 }, { 2, 200, 100 } };
    for (auto [s, x, y] : { Case { -1, 0, 0 }, { 0.5, 50, 25 }, { 2, 200, 100 }, { 9, 200, 100 } })
        EXPECT_EQ(motion_position(path, s), (FramePoint { x, y })) << s;
    // The same time twice never interpolates: up to it the first point, after it the last.
    std::vector<MotionPoint> const jump { { 1, 10, 10 }, { 1, 90, 90 } };
    EXPECT_EQ(motion_position(jump, 1), (FramePoint { 10, 10 }));
    EXPECT_EQ(motion_position(jump, 1.001), (FramePoint { 90, 90 }));
    EXPECT_FALSE(motion_position({}, 1));

    // Drawn at its own size with its centre on the path, y counted from the top.
    velmox::test::TempDir directory;
    auto dot = png(directory, "dot.png", 6, 6, white);
    FrameRenderer renderer({}, { { dot, path, RangeSpec { 0, 1 } } }, {}, std::nullopt, {}, 240, 120);
    auto source = solid(240, 120, black);
    auto* frame = renderer.render_frame(source.get(), 0.5, 0);
    EXPECT_EQ(pixel(frame, 50, 25), white);
    EXPECT_EQ(pixel(frame, 50, 120 - 25), black);
    EXPECT_EQ(pixel(frame, 57, 25), black);
    // Outside its span it is not drawn.
    frame = renderer.render_frame(source.get(), 1.5, 0);
    EXPECT_EQ(pixel(frame, 150, 75), black);
}

TEST(FrameRenderer, ColourControls)
{
    auto source = quarters(40, 20);
    struct Case {
        char const* what;
        FiltersSpec filters;
        bool passes;
        Rgb top_left;
    };
    Case const cases[] = {
        { "neutral", {}, true, red },
        { "brightness within tolerance", { .brightness = 0.00005 }, true, red },
        { "brightness", { .brightness = 0.0002 }, false, red },
        // Grayscale wins over any saturation: red becomes its luma, 0.2125.
        { "grayscale", { .grayscale = true, .saturation = 1.5 }, false, { 54, 54, 54 } },
        { "darker", { .brightness = -0.5 }, false, { 128, 0, 0 } },
        { "no contrast", { .contrast = 0 }, false, { 128, 128, 128 } },
    };
    for (auto const& c : cases) {
        FrameRenderer renderer({}, {}, {}, std::nullopt, c.filters, 40, 20);
        EXPECT_EQ(renderer.passes_through(0, 0), c.passes) << c.what;
        auto colour = pixel(renderer.render_frame(source.get(), 0, 0), 5, 5);
        EXPECT_NEAR(colour.r, c.top_left.r, 1) << c.what;
        EXPECT_NEAR(colour.g, c.top_left.g, 1) << c.what;
        EXPECT_NEAR(colour.b, c.top_left.b, 1) << c.what;
    }
}

TEST(FrameRenderer, CameraLooksAtItsTarget)
{
    auto source = quarters(80, 40);
    // Ken Burns into the top-right quarter has arrived after 6 s at speed 1.
    CameraMotion motion { .kind = "ken_burns", .target = CameraTarget { 0.5, 0, 0.5, 0.5 }, .speed = 1, .width = 80, .height = 40 };
    FrameRenderer renderer({}, {}, {}, motion, {}, 80, 40);
    EXPECT_FALSE(renderer.passes_through(0.1, 6));
    EXPECT_TRUE(renderer.passes_through(0.1, 0));
    auto* frame = renderer.render_frame(source.get(), 0, 6);
    for (auto [x, y] : { std::pair { 1, 1 }, { 78, 1 }, { 1, 38 }, { 78, 38 } })
        EXPECT_EQ(pixel(frame, x, y), green) << x << ", " << y;

    // A shaken crash zoom tilts the picture and leaves black corners.
    // On a wide frame the clockwise tilt of 2.775° half way through the move uncovers the
    // top-right and bottom-left corners.
    CameraMotion shaken { .kind = "crash_zoom", .crops = { CameraTarget { 0, 0, 1, 1 } }, .speed = 1, .shake = 1, .width = 200, .height = 20 };
    FrameRenderer tilted({}, {}, {}, shaken, {}, 200, 20);
    auto wide = quarters(200, 20);
    frame = tilted.render_frame(wide.get(), 0, 0.49);
    EXPECT_EQ(pixel(frame, 199, 0), black);
    EXPECT_EQ(pixel(frame, 0, 19), black);
    EXPECT_EQ(pixel(frame, 60, 3), red);
    EXPECT_EQ(pixel(frame, 150, 5), green);
}

TEST(FrameRenderer, EffectCopies)
{
    FrameRect const frame { 0, 0, 600, 400 };
    auto copies = effect_copies("spiralGrow", 0, frame, 600, 400);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_DOUBLE_EQ(copies[0].scale, 0.92);
    EXPECT_EQ(copies[1].position, (FramePoint { 300, 200 }));
    EXPECT_DOUBLE_EQ(copies[1].scale, 0.42);
    EXPECT_EQ(effect_copies("spiralGrow", 0.6399, frame, 600, 400).size(), 5u);
    EXPECT_EQ(effect_copies("spiralGrow", 0.64, frame, 600, 400).size(), 6u);

    EXPECT_EQ(effect_copies("confettiBurst", 2.245, frame, 600, 400).size(), 1u);
    EXPECT_TRUE(effect_copies("confettiBurst", 2.2451, frame, 600, 400).empty());

    // screenFill fills the first row in columns 0, 5, 4, 3, 2, 1.
    copies = effect_copies("screenFill", 23 * 2.18 / 24, frame, 600, 400);
    ASSERT_EQ(copies.size(), 24u);
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(copies[static_cast<std::size_t>(i)].position.x, (std::array { 0, 5, 4, 3, 2, 1 }[static_cast<std::size_t>(i)] + 0.5) * 100);
    EXPECT_DOUBLE_EQ(copies[0].position.y, 350);

    // Artwork as wide as the frame has nowhere to bounce sideways.
    for (double d : { 0.0, 0.7, 2.9 })
        EXPECT_DOUBLE_EQ(effect_copies("screenBounce", d, { 0, 100, 600, 50 }, 600, 400)[0].position.x, 300);
    // At the start it sits in its natural place.
    auto bounce = effect_copies("screenBounce", 0, { 100, 200, 50, 40 }, 600, 400)[0];
    EXPECT_EQ(bounce.position, (FramePoint { 125, 220 }));

    auto still = effect_copies("wobble", 3, { 100, 100, 20, 20 }, 600, 400);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].position, (FramePoint { 110, 110 }));
    EXPECT_DOUBLE_EQ(still[0].scale, 1);
}

TEST(FrameRenderer, EffectsDrawTheirArtwork)
{
    velmox::test::TempDir directory;
    auto art = png(directory, "art.png", 100, 100, red);
    auto source = solid(200, 100, black);
    // The crop (pixels of the artwork, y down) is the top-left 20 × 20 of the artwork,
    // which lands at 40 × 20 in the top-left corner of the frame: "cornerExpand" starts
    // it there at its own size.
    EffectOverlay corner { art, 1, 3, "cornerExpand", CropSpec { 0, 0, 20, 20 } };
    FrameRenderer renderer({}, {}, { corner }, std::nullopt, {}, 200, 100);
    auto* frame = renderer.render_frame(source.get(), 1, 0);
    EXPECT_EQ(pixel(frame, 10, 10), red);
    EXPECT_EQ(pixel(frame, 60, 10), black);
    EXPECT_EQ(pixel(frame, 10, 60), black);
    frame = renderer.render_frame(source.get(), 0.9, 0);
    EXPECT_EQ(pixel(frame, 10, 10), black);

    // The glow spreads beyond the artwork, fainter than it.
    EffectOverlay glow { art, 0, 5, "bounceGlow", CropSpec { 40, 40, 20, 20 } };
    FrameRenderer glowing({}, {}, { glow }, std::nullopt, {}, 200, 100);
    frame = glowing.render_frame(source.get(), 0, 0);
    EXPECT_EQ(pixel(frame, 100, 48), red);
    auto halo = pixel(frame, 100, 66);
    EXPECT_GT(halo.r, 10);
    EXPECT_LT(halo.r, 200);

    // An artwork file that cannot be loaded is left out.
    FrameRenderer missing({}, {}, { { directory / "missing.png", 0, 5, "screenFill", std::nullopt } }, std::nullopt, {}, 200, 100);
    EXPECT_EQ(pixel(missing.render_frame(source.get(), 4, 0), 100, 50), black);
}

}
