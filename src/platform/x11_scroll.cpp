#include "platform/x11_scroll.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

namespace velmox::platform {

void WheelScroller::DisplayCloser::operator()(_XDisplay* display) const
{
    XCloseDisplay(display);
}

Result<WheelScroller> WheelScroller::open(std::string const& display_name)
{
    std::unique_ptr<_XDisplay, DisplayCloser> display(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str()));
    if (!display)
        return fail(fmt::format("could not open X display {}", display_name.empty() ? "$DISPLAY" : display_name));
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
        return fail("the X server has no XTEST extension to send input events");
    return WheelScroller(std::move(display));
}

Result<void> WheelScroller::scroll(int x, int y, unsigned clicks, WheelDirection direction)
{
    auto* display = m_display.get();
    Window root = DefaultRootWindow(display);

    Window pointer_root = None;
    Window child = None;
    int old_x = 0;
    int old_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    bool on_this_screen = XQueryPointer(display, root, &pointer_root, &child, &old_x, &old_y, &window_x, &window_y, &mask);

    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    unsigned button = direction == WheelDirection::Up ? 4 : 5;
    bool sent = true;
    for (unsigned i = 0; i < clicks && sent; ++i)
        sent = XTestFakeButtonEvent(display, button, True, CurrentTime) && XTestFakeButtonEvent(display, button, False, CurrentTime);
    // The server delivers the clicks to the window under the pointer as it handles them,
    // so putting the pointer back right after them does not redirect them.
    if (on_this_screen)
        XWarpPointer(display, None, root, 0, 0, 0, 0, old_x, old_y);
    XSync(display, False);
    if (!sent)
        return fail("could not send wheel clicks through XTEST");
    return {};
}

}
