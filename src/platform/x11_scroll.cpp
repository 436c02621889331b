/*
 * Sends wheel clicks by moving the real pointer to the target, faking button presses through XTEST
 * and moving the pointer back. All requests go over one connection in that order, which is what
 * makes the clicks land at the target. Errors are collected once, after the last request.
 */
#include "platform/x11_scroll.hpp"

#include "platform/x11/connection.hpp"

#include <X11/extensions/XTest.h>
#include <fmt/format.h>

namespace velmox::platform {

WheelScroller::WheelScroller(std::unique_ptr<x11::Connection> connection)
    : m_connection(std::move(connection))
{
}

// Defined here, where x11::Connection is complete; the header only declares it, and the unique_ptr
// needs the full type to delete it.
WheelScroller::WheelScroller(WheelScroller&&) noexcept = default;
WheelScroller::~WheelScroller() = default;

Result<WheelScroller> WheelScroller::open()
{
    auto connection = TRY(x11::Connection::open());
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(connection.display(), &event_base, &error_base, &major, &minor))
        return fail("the X server has no XTEST extension to send input events");
    return WheelScroller(std::make_unique<x11::Connection>(std::move(connection)));
}

Result<void> WheelScroller::scroll(int x, int y, unsigned clicks, WheelDirection direction)
{
    auto* display = m_connection->display();
    Window root = m_connection->root();

    Window pointer_root = None;
    Window child = None;
    int old_x = 0;
    int old_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    // False when the pointer is on another screen. The coordinates then do not belong to this
    // root, so the pointer is not put back.
    bool on_this_screen = XQueryPointer(display, root, &pointer_root, &child, &old_x, &old_y, &window_x, &window_y, &mask);

    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    unsigned button = direction == WheelDirection::Up ? 4 : 5;
    // The first refused event ends the loop; zero clicks send none and count as sent.
    bool sent = true;
    for (unsigned i = 0; i < clicks && sent; ++i)
        sent = XTestFakeButtonEvent(display, button, True, CurrentTime) && XTestFakeButtonEvent(display, button, False, CurrentTime);
    // The server delivers the clicks to the window under the pointer as it handles them,
    // so putting the pointer back right after them does not redirect them.
    if (on_this_screen)
        XWarpPointer(display, None, root, 0, 0, 0, 0, old_x, old_y);
    if (auto error = m_connection->take_error())
        return fail(fmt::format("could not send wheel clicks: {}", *error));
    if (!sent)
        return fail("could not send wheel clicks through XTEST");
    return {};
}

}
