/*
 * Drives ScreenGrabber on a private X server: open fixes the area and the windows to leave out,
 * and each grab returns a view of the current screen. The first test changes the screen by putting
 * windows over it and reads one pixel back from each frame; the second asks for areas that open
 * must refuse.
 */
#include "platform/screen_grab.hpp"

#include "support/support.hpp"

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cstdlib>

namespace velmox::platform {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(Rgb const&) const = default;
};

// Rows are stride bytes apart, which need not be width * 4. A Bgrx pixel has blue first, so its
// bytes 0 and 2 change places to give red, green and blue.
Rgb pixel_of(FrameView const& frame, int x, int y)
{
    auto const* p = frame.data + std::size_t(y) * frame.stride + std::size_t(x) * 4;
    if (frame.layout == PixelLayout::Bgrx)
        return { p[2], p[1], p[0] };
    return { p[0], p[1], p[2] };
}

// Gives each test its own server and connection. TearDown closes the connection while the server
// member still exists, as members are destroyed after it.
class ScreenGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("DISPLAY", server.display().c_str(), 1);
        display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override { XCloseDisplay(display); }

    ::Window window(int x, int y, int width, int height, unsigned long rgb)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        // On this 24-bit screen a 0xRRGGBB value serves as the pixel itself, so no colour is
        // allocated.
        attributes.background_pixel = rgb;
        auto window = XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, window);
        // The grabber is not given this connection, so the window must have reached the server
        // before a grab.
        XSync(display, False);
        return window;
    }

    test::XServer server = test::XServer::start({ 320, 200, 24 });
    Display* display = nullptr;
};

// The same grabber follows the screen from frame to frame, in the screen's own layout
// while nothing is left out, and leaves out a window once it moves onto the area.
TEST_F(ScreenGrabberTest, FollowsTheScreenAndLeavesOutWindowsThatArrive)
{
    window(0, 0, 320, 200, 0x0000FF);
    auto grabber = ScreenGrabber::open({ { 10, 10, 40, 30 }, {}, IncludeCursor::No });
    ASSERT_TRUE(grabber) << grabber.error().full();
    auto first = grabber->grab();
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->layout, PixelLayout::Bgrx);
    EXPECT_EQ(first->width, 40);
    EXPECT_EQ(first->height, 30);
    EXPECT_EQ(pixel_of(*first, 5, 5), (Rgb { 0, 0, 255 }));

    auto red = window(0, 0, 320, 200, 0xFF0000);
    auto second = grabber->grab();
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ(pixel_of(*second, 5, 5), (Rgb { 255, 0, 0 }));

    // With the red window left out, the blue one beneath it must show through, on the second frame
    // as on the first.
    auto leaving = ScreenGrabber::open({ { 10, 10, 40, 30 }, { std::uint32_t(red) }, IncludeCursor::No });
    ASSERT_TRUE(leaving) << leaving.error().full();
    for (int round = 0; round < 2; ++round) {
        auto frame = leaving->grab();
        ASSERT_TRUE(frame) << frame.error().full();
        EXPECT_EQ(pixel_of(*frame, 5, 5), (Rgb { 0, 0, 255 })) << "round " << round;
    }
}

TEST_F(ScreenGrabberTest, RefusesAreasOffTheScreen)
{
    auto off = ScreenGrabber::open({ { 300, 190, 40, 30 }, {}, IncludeCursor::No });
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().full(), "the area 40×30 at (300, 190) is not on the screen");
    auto empty = ScreenGrabber::open({ { 0, 0, 0, 30 }, {}, IncludeCursor::No });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full(), "the area to grab is empty (0×30)");
}

}
}
