/*
 * Checks the area a still capture settles on, first as arithmetic on made-up displays, then by
 * grabbing real windows on a two-monitor X desktop. Most capture tests draw known colours, capture
 * through the fixture's helper and count the pixels that differ from a function of root
 * coordinates. A window left out of a capture must show what lies beneath it: another window, the
 * published wallpaper or the root background. Drawing is in root pixels and capturing in points,
 * with 1280 between the two x axes.
 */
#include "core/capture/still.hpp"

#include "core/display.hpp"
#include "desktop_fixture.hpp"
#include "platform/screen_grab.hpp"

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <optional>
#include <string_view>

namespace velmox_core::capture {
namespace {

using display::DisplayInfo;
using display::Rect;
using test::Colour;
using test::pattern_at;

TEST(StillArea, WidensToWholePointsAndClipsToTheDisplay)
{
    std::vector<DisplayInfo> const pair = {
        { 0, 0, 1000, 800, 1.0, 1 },
        { 1000, 0, 1000, 800, 1.0, 2 },
    };
    struct Case {
        char const* name;
        Rect rect;
        std::optional<Rect> area;
        std::uint32_t display = 0;
        std::string_view error;
    };
    // Near edges round down and far edges round up: 100.5 to 200.2 becomes 100 to 201, so 101
    // wide. That is why a zero width at 10.3 grows to one point while at 10 it stays empty. The
    // result is clipped to the display with the larger overlap; in the split from 900 to 1100 both
    // have 100 points and display 2 wins.
    Case const cases[] = {
        { "a speck widens to one point", { 10.3, 10.3, 0.4, 0.4 }, Rect { 10, 10, 1, 1 }, 1 },
        { "fractional edges widen outwards", { 100.5, 10, 99.7, 20 }, Rect { 100, 10, 101, 20 }, 1 },
        { "zero width off the grid widens to one point", { 10.3, 10, 0, 20 }, Rect { 10, 10, 1, 20 }, 1 },
        { "zero width on the grid stays empty", { 10, 10, 0, 20 }, std::nullopt, 0, "selection is empty (0×20)" },
        { "zero height on the grid stays empty", { 10, 10, 5, 0 }, std::nullopt, 0, "selection is empty (5×0)" },
        { "split evenly goes to the later display, its half only", { 900, 0, 200, 100 }, Rect { 1000, 0, 100, 100 }, 2 },
        { "past the screen's edge is cut off", { 1950, 700, 100, 200 }, Rect { 1950, 700, 50, 100 }, 2 },
        { "touching the right edge only", { 2000, 0, 50, 50 }, std::nullopt, 0, "selection does not overlap any active display" },
        { "outside every display", { -500, -500, 100, 100 }, std::nullopt, 0, "selection does not overlap any active display" },
    };
    for (auto const& c : cases) {
        auto area = still_area(c.rect, pair);
        if (!c.area) {
            ASSERT_FALSE(area) << c.name;
            EXPECT_EQ(area.error().full(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(area) << c.name << ": " << area.error().full();
        EXPECT_EQ(area->rect, *c.area) << c.name;
        EXPECT_EQ(area->display.id, c.display) << c.name;
    }
    EXPECT_EQ(still_area({ 0, 0, 10, 10 }, {}).error().full(), "selection does not overlap any active display");
}

class StillCaptureTest : public ::testing::Test {
protected:
    test::TwoMonitorDesktop desktop;

    // Root pixels to global points: the primary (right) monitor starts at root x 1280.
    static Rect global(int x, int y, int width, int height) { return { double(x - 1280), double(y), double(width), double(height) }; }

    // Lists the displays afresh for the capture. On failure it records the error and returns an
    // empty StillCapture, so the caller runs on instead of dereferencing a missing result.
    StillCapture capture(Rect rect, std::vector<std::uint32_t> excluded = {}, bool cursor = false)
    {
        auto displays = display::active_displays();
        auto still = capture_still({ std::move(excluded), rect, cursor }, displays);
        EXPECT_TRUE(still) << still.error().full();
        return still ? std::move(*still) : StillCapture {};
    }

    // Counts the pixels of `image` (taken at root (x, y)) that differ from `expected`.
    template<typename Expected>
    static int mismatches(Image const& image, int x, int y, Expected expected)
    {
        // The expected colour is asked for by root coordinates, so one function serves whatever
        // part of the desktop was captured. Alpha must be 255 as well. An empty image counts 0, so
        // a failed capture shows through the check in capture() and not here.
        int count = 0;
        for (std::uint32_t row = 0; row < image.height; ++row) {
            for (std::uint32_t column = 0; column < image.width; ++column) {
                if (test::colour_of(image, column, row) != expected(x + int(column), y + int(row)) || image.pixel(column, row)[3] != 255)
                    ++count;
            }
        }
        return count;
    }
};

TEST_F(StillCaptureTest, PatternWindowIsCapturedPixelExact)
{
    desktop.pattern_window(100, 100, 200, 150);
    // Fractional points widen by one pixel on each side, still inside the window.
    auto still = capture({ -1179.5, 100.5, 199.2, 149.2 });
    // The x range from -1179.5 to -980.3 widens to -1180 to -980: 200 points, starting at root x
    // 100.
    EXPECT_EQ(still.rect, global(100, 100, 200, 150));
    EXPECT_EQ(still.scale, 1.0);
    ASSERT_EQ(still.image.width, 200u);
    ASSERT_EQ(still.image.height, 150u);
    EXPECT_EQ(mismatches(still.image, 100, 100, pattern_at), 0);
}

TEST_F(StillCaptureTest, RectangleAcrossMonitorsIsTakenOnTheLargerPartAndClipped)
{
    desktop.pattern_window(1180, 200, 300, 100);
    // 100 points on the left monitor, 200 on the right one.
    auto still = capture(global(1180, 200, 300, 100));
    EXPECT_EQ(still.rect, global(1280, 200, 200, 100));
    ASSERT_EQ(still.image.width, 200u);
    ASSERT_EQ(still.image.height, 100u);
    EXPECT_EQ(mismatches(still.image, 1280, 200, pattern_at), 0);
}

TEST_F(StillCaptureTest, CoveringWindowIsAbsentOnlyWhenLeftOut)
{
    // Started before the windows are made and kept until the last capture. The two tests that
    // expect another window's pixels beneath one left out hold such a keeper; the wallpaper and
    // root background tests do without.
    auto keeper = velmox::platform::WindowContentsKeeper::start();
    ASSERT_TRUE(keeper) << keeper.error().full();
    desktop.pattern_window(200, 300, 300, 200);
    Colour const magenta { 255, 0, 255 };
    auto cover = desktop.solid_window(250, 350, 100, 80, magenta);
    auto gone = desktop.solid_window(0, 0, 10, 10, magenta);
    XDestroyWindow(desktop.display(), gone);
    // Makes the server carry out the destruction before the captures, so the id in gone is stale
    // by then.
    desktop.sync();
    auto area = global(200, 300, 300, 200);
    auto covered = [&](int x, int y) { return x >= 250 && x < 350 && y >= 350 && y < 430 ? magenta : pattern_at(x, y); };

    EXPECT_EQ(mismatches(capture(area, { std::uint32_t(cover) }).image, 200, 300, pattern_at), 0);
    EXPECT_EQ(mismatches(capture(area).image, 200, 300, covered), 0);
    // A window that no longer exists leaves nothing out.
    EXPECT_EQ(mismatches(capture(area, { std::uint32_t(gone) }).image, 200, 300, covered), 0);
}

TEST_F(StillCaptureTest, TranslucentWindowIsBlendedOverWhatItCovers)
{
    auto keeper = velmox::platform::WindowContentsKeeper::start();
    ASSERT_TRUE(keeper) << keeper.error().full();
    desktop.pattern_window(600, 300, 100, 100);
    // A 32-bit window whose pixels are half-transparent red, premultiplied as X expects.
    auto* display = desktop.display();
    XVisualInfo wanted {};
    wanted.screen = DefaultScreen(display);
    wanted.depth = 32;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(display, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
    ASSERT_TRUE(found && count > 0) << "no 32-bit visual";
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), found->visual, AllocNone);
    // Alpha is 0x80 and red is already multiplied by it, hence 0x80 and not 0xff.
    attributes.background_pixel = 0x80800000;
    // A window whose depth differs from its parent's needs its own border pixel and colormap; the
    // defaults taken from the parent would end in BadMatch.
    attributes.border_pixel = 0;
    auto glass = XCreateWindow(display, DefaultRootWindow(display), 620, 320, 40, 40, 0, 32, InputOutput, found->visual,
        CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &attributes);
    XFree(found);
    XMapRaised(display, glass);
    XClearWindow(display, glass);
    // This window hides the whole captured area, so the blend can come only from what lies beneath
    // it.
    auto cover = desktop.solid_window(590, 290, 120, 120, { 0, 255, 0 });

    auto blended = [](int x, int y) {
        auto under = pattern_at(x, y);
        if (x < 620 || x >= 660 || y < 320 || y >= 360)
            return under;
        // Premultiplied blending, where 127 = 255 - 0x80 is the weight of the colour beneath and
        // the added 127 rounds the division to nearest. A red of 200 gives (200 * 127 + 127) / 255
        // = 100, and 128 more makes 228.
        auto mix = [](int top, int bottom) { return std::uint8_t(std::min(255, top + (bottom * 127 + 127) / 255)); };
        return Colour { mix(0x80, under.r), mix(0, under.g), mix(0, under.b) };
    };
    EXPECT_EQ(mismatches(capture(global(600, 300, 100, 100), { std::uint32_t(cover) }).image, 600, 300, blended), 0);
}

TEST_F(StillCaptureTest, LeftOutWindowOverTheDesktopShowsTheWallpaper)
{
    // The wallpaper a setter publishes: a root-sized pixmap named by _XROOTPMAP_ID.
    auto* display = desktop.display();
    auto root = DefaultRootWindow(display);
    auto pixmap = XCreatePixmap(display, root, 2560, 1024, unsigned(DefaultDepth(display, DefaultScreen(display))));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, 0x3366AA);
    XFillRectangle(display, pixmap, gc, 0, 0, 2560, 1024);
    XFreeGC(display, gc);
    XChangeProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(&pixmap), 1);
    auto overlay = desktop.solid_window(1600, 600, 50, 40, { 255, 0, 0 });

    // The area leaves a margin of 10 pixels around the overlay, and the wallpaper colour is
    // expected there too.
    auto still = capture(global(1590, 590, 70, 60), { std::uint32_t(overlay) });
    EXPECT_EQ(mismatches(still.image, 1590, 590, [](int, int) { return Colour { 0x33, 0x66, 0xAA }; }), 0);
}

TEST_F(StillCaptureTest, LeftOutWindowOverTheBareRootShowsTheRootBackground)
{
    // A tiled root background of odd size, so that a wrong tile origin shows.
    auto* display = desktop.display();
    auto root = DefaultRootWindow(display);
    auto tile = XCreatePixmap(display, root, 7, 5, unsigned(DefaultDepth(display, DefaultScreen(display))));
    GC gc = XCreateGC(display, tile, 0, nullptr);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Gives the 35 pixels of the tile distinct colours, so a shifted tile cannot look the
            // same.
            XSetForeground(display, gc, 0x102030ul * unsigned(x + 1) + 0x050301ul * unsigned(y));
            XDrawPoint(display, tile, gc, x, y);
        }
    }
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, root, tile);
    // Setting the background does not repaint the window; the clear draws it.
    XClearWindow(display, root);
    desktop.sync();
    // 1601 leaves 5 when divided by 7, and 603 leaves 3 when divided by 5, so the area does not
    // begin at a tile corner. Tiling from the area's own origin would therefore differ from the
    // capture taken before the overlay.
    auto area = global(1601, 603, 70, 60);
    auto before = capture(area);
    auto overlay = desktop.solid_window(1610, 610, 50, 40, { 255, 0, 0 });
    auto after = capture(area, { std::uint32_t(overlay) });
    EXPECT_EQ(after.image, before.image);
}

TEST_F(StillCaptureTest, PointerIsDrawnOnlyWhenAsked)
{
    Colour const grey { 128, 128, 128 };
    desktop.solid_window(400, 400, 100, 100, grey);
    XWarpPointer(desktop.display(), None, DefaultRootWindow(desktop.display()), 0, 0, 0, 0, 450, 450);
    desktop.sync();
    auto plain = [&](int, int) { return grey; };

    EXPECT_EQ(mismatches(capture(global(400, 400, 100, 100)).image, 400, 400, plain), 0);
    // The cursor's shape is not known here, so it is enough that some pixels change.
    EXPECT_GT(mismatches(capture(global(400, 400, 100, 100), {}, true).image, 400, 400, plain), 0);
}

TEST_F(StillCaptureTest, DisplayMissingFromTheScreenFails)
{
    // The listed display covers the rectangle, so choosing an area succeeds; the failure has to
    // come from finding id 4242 on the real screen.
    std::vector<DisplayInfo> const stale = { { 0, 0, 1280, 1024, 1.0, 4242 } };
    auto still = capture_still({ {}, { 10, 10, 20, 20 }, false }, stale);
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error().full(), "display 4242 is not available for capture");
}

}
}
