/*
 * Paints the selection and toolbar panels into memory surfaces and checks single pixels, with no
 * window involved. State is set up through the rig, the paint functions draw from it, and the
 * surface is read back for colour or alpha. With a backdrop the panel is opaque and colours can be
 * compared; without one, alpha tells dimming, holes and boxes apart. Sample points are chosen from
 * the layout's sizes, so a change to those sizes means choosing new points.
 */
#include "overlay/drawing.hpp"

#include "overlay/selection.hpp"
#include "rig.hpp"

#include <array>
#include <cairo.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace velmox_overlay::drawing {
namespace {

using Rgb = std::array<int, 3>;

// The desktop behind the overlay: every pixel says where it is, so the loupe's
// magnified pixels can be traced back to their place.
velmox_core::Image desktop(std::uint32_t width, std::uint32_t height)
{
    // Red carries x and green carries y, both modulo 256, so the pattern repeats every 256 pixels.
    // Pixel (600, 300) is { 88, 44, 128 }, and its neighbour on the right differs by 1 in red.
    auto image = velmox_core::Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            p[0] = std::uint8_t(x % 256);
            p[1] = std::uint8_t(y % 256);
            p[2] = 128;
            p[3] = 255;
        }
    }
    return image;
}

// `surface` is declared before `cr` because members are built in that order and the context is
// created from the surface.
struct SurfaceFixture {
    explicit SurfaceFixture(int width, int height)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height))
        , cr(cairo_create(surface.get()))
    {
    }
    ~SurfaceFixture() { cairo_destroy(cr); }

    Rgb at(int x, int y)
    {
        // Cairo may hold back drawing, so it must be flushed before the pixel memory is read
        // directly.
        cairo_surface_flush(surface.get());
        // Rows are found by the stride in bytes, which may be larger than 4 times the width. Each
        // pixel is a native 32-bit value with alpha in the top byte and colour multiplied by
        // alpha, so these channels equal the painted colour only where alpha is 255.
        auto const* row = cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
        std::uint32_t pixel = reinterpret_cast<std::uint32_t const*>(row)[x];
        return { int(pixel >> 16 & 0xff), int(pixel >> 8 & 0xff), int(pixel & 0xff) };
    }
    int alpha(int x, int y)
    {
        cairo_surface_flush(surface.get());
        auto const* row = cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
        return int(reinterpret_cast<std::uint32_t const*>(row)[x] >> 24);
    }

    SurfacePtr surface;
    cairo_t* cr;
};

// For the desktop's pixel (5, 5), { 5, 5, 128 } becomes { 3, 3, 84 }.
Rgb dimmed(Rgb c)
{
    // 34 % black over the colour.
    return { int(c[0] * 0.66 + 0.5), int(c[1] * 0.66 + 0.5), int(c[2] * 0.66 + 0.5) };
}

// Allows a difference of 1 per channel, because blending may round differently from dimmed().
void expect_near(Rgb actual, Rgb expected, char const* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1) << what << " channel " << i;
}

Rgb desktop_at(int x, int y)
{
    return { x % 256, y % 256, 128 };
}

std::filesystem::path artifact_directory()
{
    return VELMOX_OVERLAY_ARTIFACT_DIR;
}

// A kept selection with handles and its toolbar, the pointer on the same display with the loupe.
TEST(Drawing, SelectionPanelOverItsBackdrop)
{
    test::Rig rig(SelectionMode::Keep, { { 0, 0, 800, 500, 1.0, 1 } });
    auto image = desktop(800, 500);
    // The snapshot is put in place by hand, so the loupe has pixels to magnify without a capture.
    rig.shared->loupe_snapshots.push_back({ image, rig.shared->displays.front() });
    auto& s = rig.state();
    // Spans x 200 to 520 and y 120 to 320, which leaves the pointer at (600, 300) and its loupe
    // outside the hole.
    s.selection = Rect { 200, 120, 320, 200 };
    s.pointer = Point { 600, 300 };
    s.relayout_toolbar(rig.shared->display_bounds());
    ASSERT_TRUE(s.toolbar);

    SurfaceFixture panel(800, 500);
    auto backdrop = image_surface(image);
    paint_selection_panel(panel.cr, { s, rig.shared->displays, rig.shared->loupe_snapshots, { 0, 0, 800, 500 }, Point { 600, 300 }, rig.now }, backdrop.get());
    std::filesystem::create_directories(artifact_directory());
    ASSERT_EQ(cairo_surface_write_to_png(panel.surface.get(), (artifact_directory() / "overlay-selection.png").c_str()), CAIRO_STATUS_SUCCESS);

    // A dimmed pixel is blended and needs the tolerance; pixels in the hole and in the loupe are
    // plain copies and are compared exactly.
    expect_near(panel.at(5, 5), dimmed(desktop_at(5, 5)), "dimmed corner");
    EXPECT_EQ(panel.alpha(5, 5), 255) << "the backdrop makes the panel opaque";
    EXPECT_EQ(panel.at(360, 220), desktop_at(360, 220)) << "clear hole";
    EXPECT_EQ(panel.at(300, 150), desktop_at(300, 150)) << "clear hole";
    // Handles of half size 4 centred on the corners and edge midpoints, drawn last.
    EXPECT_EQ(panel.at(202, 122), (Rgb { 255, 255, 255 })) << "top-left handle";
    // The top-left handle covers x 196 to 204 and y 116 to 124, so (197, 117) lies inside it and
    // outside the selection, while (194, 114) is clear of both. The right handle is centred on
    // (520, 220) and the bottom one on (360, 320).
    EXPECT_EQ(panel.at(197, 117), (Rgb { 255, 255, 255 })) << "top-left handle";
    EXPECT_EQ(panel.at(360, 318), (Rgb { 255, 255, 255 })) << "bottom handle";
    EXPECT_EQ(panel.at(517, 222), (Rgb { 255, 255, 255 })) << "right handle";
    EXPECT_NE(panel.at(194, 114), (Rgb { 255, 255, 255 })) << "outside the handle's outline";

    // The loupe: the pointer's pixel (600, 300) magnified 8 times into the cell right of
    // and below the centre cross at (684, 380); its right neighbour in the next cell.
    EXPECT_EQ(panel.at(686, 382), desktop_at(600, 300)) << "pointer pixel in the loupe";
    // The pointer's cell runs from x 684 to 692 and y 380 to 388, so both samples fall in it. x
    // 694 is in the next cell, x 678 in the previous one and y 374 in the row above.
    EXPECT_EQ(panel.at(690, 386), desktop_at(600, 300)) << "pointer pixel in the loupe";
    EXPECT_EQ(panel.at(694, 382), desktop_at(601, 300)) << "next pixel in the loupe";
    EXPECT_EQ(panel.at(678, 382), desktop_at(599, 300)) << "previous pixel in the loupe";
    EXPECT_EQ(panel.at(686, 374), desktop_at(600, 299)) << "pixel above in the loupe";
}

TEST(Drawing, WithoutBackdropTheHoleIsTransparent)
{
    test::Rig rig(SelectionMode::DecideOnRelease, { { 0, 0, 400, 300, 1.0, 1 } });
    rig.state().selection = Rect { 100, 100, 100, 50 };
    SurfaceFixture panel(400, 300);
    paint_selection_panel(panel.cr, { rig.state(), rig.shared->displays, {}, { 0, 0, 400, 300 }, std::nullopt, rig.now }, nullptr);
    EXPECT_EQ(panel.alpha(150, 125), 0);
    // Rounds 86.7 + 0.5 down to 87, the alpha of 34 % black.
    EXPECT_EQ(panel.alpha(10, 10), int(0.34 * 255 + 0.5));
    // A handle on the corner (100, 100) would reach to 104 and cover this point.
    EXPECT_EQ(panel.alpha(103, 103), 0) << "no handles unless the selection is kept";
}

// The panel of a second display draws its part of the dimming and nothing of a selection
// that lies on the first.
TEST(Drawing, OtherDisplayShowsOnlyDimming)
{
    test::Rig rig(SelectionMode::Keep);
    rig.state().selection = Rect { 100, 100, 300, 200 };
    rig.state().pointer = Point { 150, 150 };
    SurfaceFixture panel(1280, 1024);
    // The panel's frame starts at x 1920, while the selection ends at x 400, so nothing of it may
    // appear here.
    paint_selection_panel(panel.cr, { rig.state(), rig.shared->displays, {}, { 1920, 0, 1280, 1024 }, Point { 150, 150 }, rig.now }, nullptr);
    cairo_surface_flush(panel.surface.get());
    int expected = int(0.34 * 255 + 0.5);
    // Samples every seventh pixel both ways to keep the scan short. ASSERT ends the test at the
    // first mismatch, so a fault does not print thousands of lines.
    for (int y = 0; y < 1024; y += 7)
        for (int x = 0; x < 1280; x += 7)
            ASSERT_EQ(panel.alpha(x, y), expected) << x << "," << y;
}

TEST(Drawing, HintBoxWhileNothingIsSelectedAndTheWindowHighlight)
{
    std::vector<SnapTarget> targets { { "Editor", "notes", { 50, 40, 200, 100 }, 7 } };
    test::Rig rig(SelectionMode::DecideOnRelease, { { 0, 0, 800, 500, 1.0, 1 } }, targets);
    SurfaceFixture panel(800, 500);
    paint_selection_panel(panel.cr, { rig.state(), rig.shared->displays, {}, { 0, 0, 800, 500 }, Point { 400, 100 }, rig.now }, nullptr);
    // The hint box sits 72 points above the bottom, centred: its fill is nearly opaque.
    EXPECT_GT(panel.alpha(400, 500 - 80), 230);

    // An index into the snap targets: the only one covers x 50 to 250 and y 40 to 140. Its centre
    // (150, 90) is cleared, and (50, 90) lies on its left edge, where the frame is drawn.
    rig.state().hovered_window = 0;
    SurfaceFixture hovered(800, 500);
    paint_selection_panel(hovered.cr, { rig.state(), rig.shared->displays, {}, { 0, 0, 800, 500 }, Point { 100, 100 }, rig.now }, nullptr);
    EXPECT_EQ(hovered.alpha(150, 90), 0) << "the window is cleared";
    EXPECT_EQ(hovered.at(50, 90), (Rgb { 125, 176, 194 })) << "highlight frame";
    EXPECT_EQ(hovered.alpha(400, 500 - 80), int(0.34 * 255 + 0.5)) << "no hint box over a window";
}

TEST(Drawing, ToolbarPanel)
{
    test::Rig rig(SelectionMode::Keep, { { 0, 0, 800, 500, 1.0, 1 } });
    auto& s = rig.state();
    SurfaceFixture empty(316, 40);
    paint_toolbar_panel(empty.cr, { s, { 0, 0, 316, 40 }, rig.now });
    EXPECT_EQ(empty.alpha(150, 20), 0) << "no toolbar frame, nothing drawn";

    s.selection = Rect { 200, 100, 320, 200 };
    s.relayout_toolbar(rig.shared->display_bounds());
    ASSERT_TRUE(s.toolbar);
    s.hovered_button = std::uint8_t(velmox_overlay::selection::ToolbarButtonKind::Cancel);
    SurfaceFixture toolbar(316, 40);
    // The toolbar's frame is in global points while the surface starts at 0, so the painter has to
    // draw relative to the frame's origin.
    paint_toolbar_panel(toolbar.cr, { s, *s.toolbar, rig.now });
    EXPECT_GT(toolbar.alpha(2, 20), 200) << "background";
    EXPECT_EQ(toolbar.alpha(0, 0), 0) << "rounded corner";
    // The hovered Cancel cell (the seventh) is lighter than the idle first one at the same spot.
    EXPECT_GT(toolbar.at(4 + 44 * 6 + 4, 8)[0], toolbar.at(4 + 4, 8)[0]);
}

}
}
