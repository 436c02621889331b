/*
 * Drives WheelScroller against a test X server and watches the effect through a separate client
 * connection. One test scrolls inside and outside a window, then checks the button presses that
 * window received and where the pointer ended up. The other expects opening to fail with the
 * display named in the message. Both set DISPLAY before opening the scroller.
 */
#include "platform/x11_scroll.hpp"
#include "support/support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

namespace velmox::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::pair<int, int> pointer(Display* display)
{
    Window root, child;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    return { x, y };
}

TEST(WheelScroller, ClicksTheWheelOverThePointAndPutsThePointerBack)
{
    auto server = test::XServer::start({ .width = 640, .height = 480 });
    // Declared after the server, so the connection closes before the server object is destroyed.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(server.display().c_str()));
    ASSERT_TRUE(display);
    auto* dpy = display.get();
    Window root = DefaultRootWindow(dpy);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    Window target = XCreateWindow(dpy, root, 200, 100, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(dpy, target);
    // Starts outside the target, which covers 200 to 299 across and 100 to 199 down, so a pointer
    // left at the scroll point would show.
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 20, 30);
    // Requests on different connections have no order between them; the round trip gets the window
    // mapped before the scroller clicks.
    XSync(dpy, False);

    setenv("DISPLAY", server.display().c_str(), 1);
    auto scroller = WheelScroller::open();
    ASSERT_TRUE(scroller) << scroller.error().full();
    ASSERT_TRUE(scroller->scroll(250, 150, 3, WheelDirection::Down));
    ASSERT_TRUE(scroller->scroll(250, 150, 1, WheelDirection::Up));
    // Outside the window: the clicks go elsewhere.
    ASSERT_TRUE(scroller->scroll(50, 50, 2, WheelDirection::Down));

    XSync(dpy, False);
    std::vector<unsigned> buttons;
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == ButtonPress) {
            EXPECT_EQ(event.xbutton.window, target);
            EXPECT_EQ(std::make_pair(event.xbutton.x_root, event.xbutton.y_root), std::make_pair(250, 150));
            buttons.push_back(event.xbutton.button);
        }
    }
    // Button 5 is wheel down and 4 is up: three down, one up, and nothing from the two clicks at
    // 50, 50.
    EXPECT_EQ(buttons, (std::vector<unsigned> { 5, 5, 5, 4 }));
    EXPECT_EQ(pointer(dpy), std::make_pair(20, 30));
}

TEST(WheelScroller, FailsOnADisplayThatCannotBeOpened)
{
    setenv("DISPLAY", ":999999", 1);
    auto scroller = WheelScroller::open();
    ASSERT_FALSE(scroller);
    EXPECT_EQ(scroller.error().full(), "could not open X display \":999999\"");
}

}
}
