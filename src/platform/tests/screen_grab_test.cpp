/*
 * Runs grab_screen against X servers started for the test: one of 16 bits for colour conversion,
 * one of 24 bits for refused areas. The first test paints five windows side by side over its own
 * connection, grabs the strip they cover and compares the middle of each with the colour asked
 * for.
 */
#include "platform/screen_grab.hpp"

#include "support/support.hpp"

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <array>
#include <cstdlib>

namespace velmox::platform {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(Rgb const&) const = default;
};

// A 16-bit screen takes the general conversion, from the visual's masks, with 5- and 6-bit
// channels widened to 8 bits.
TEST(GrabScreen, ConvertsAnyTrueColourVisual)
{
    auto server = test::XServer::start({ 320, 200, 16 });
    // grab_screen is passed no display, so DISPLAY has to name the test's server before the call.
    setenv("DISPLAY", server.display().c_str(), 1);
    auto* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    struct Swatch {
        unsigned short r, g, b;
        Rgb expected;
    };
    // Full channels show the widening: 31 in 5 bits must become 255, where a plain shift by 3
    // would give 248.
    std::array<Swatch, 5> const swatches = { {
        { 65535, 0, 0, { 255, 0, 0 } },
        { 0, 65535, 0, { 0, 255, 0 } },
        { 0, 0, 65535, { 0, 0, 255 } },
        { 65535, 65535, 65535, { 255, 255, 255 } },
        { 0, 0, 0, { 0, 0, 0 } },
    } };
    auto colormap = DefaultColormap(display, DefaultScreen(display));
    for (std::size_t i = 0; i < swatches.size(); ++i) {
        XColor colour {};
        colour.red = swatches[i].r;
        colour.green = swatches[i].g;
        colour.blue = swatches[i].b;
        ASSERT_TRUE(XAllocColor(display, colormap, &colour));
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = colour.pixel;
        auto window = XCreateWindow(display, DefaultRootWindow(display), int(i) * 20, 0, 20, 20, 0, CopyFromParent,
            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapWindow(display, window);
    }
    // Waits until the server has handled the windows; the grab is not given this connection, so
    // requests still queued here could be missing from the picture.
    XSync(display, False);

    auto pixels = grab_screen({ { 0, 0, 100, 20 }, {}, IncludeCursor::No });
    ASSERT_TRUE(pixels) << pixels.error().full();
    ASSERT_EQ(pixels->width, 100u);
    ASSERT_EQ(pixels->height, 20u);
    for (std::size_t i = 0; i < swatches.size(); ++i) {
        // Row 10 and the middle column of a swatch, at 100 pixels a row and 4 bytes a pixel:
        // swatch 2 is at x = 50, so its byte is (1000 + 50) * 4 = 4200.
        auto const* p = &pixels->rgba[(10 * 100 + i * 20 + 10) * 4];
        EXPECT_EQ((Rgb { p[0], p[1], p[2] }), swatches[i].expected) << "swatch " << i;
        EXPECT_EQ(p[3], 255);
    }
    XCloseDisplay(display);
}

TEST(GrabScreen, RefusesAreasOffTheScreen)
{
    auto server = test::XServer::start({ 320, 200, 24 });
    setenv("DISPLAY", server.display().c_str(), 1);
    struct Case {
        ScreenRect area;
        char const* error;
    };
    Case const cases[] = {
        { { 0, 0, 0, 10 }, "the area to grab is empty (0×10)" },
        { { 300, 0, 40, 10 }, "the area 40×10 at (300, 0) is not on the screen" },
        { { -1, 0, 10, 10 }, "the area 10×10 at (-1, 0) is not on the screen" },
    };
    for (auto const& c : cases) {
        auto pixels = grab_screen({ c.area, {}, IncludeCursor::No });
        ASSERT_FALSE(pixels);
        EXPECT_EQ(pixels.error().full(), c.error);
    }
}

}
}
