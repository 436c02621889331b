#include "platform/screen_access.hpp"

#include "platform/x11/connection.hpp"

#include <X11/Xutil.h>
#include <memory>

namespace velmox::platform::screen_access {

namespace {

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

}

bool root_window_readable()
{
    auto connection = x11::Connection::open();
    if (!connection)
        return false;
    std::unique_ptr<XImage, ImageDestroyer> const pixel(
        XGetImage(connection->display(), connection->root(), 0, 0, 1, 1, AllPlanes, ZPixmap));
    return pixel != nullptr && !connection->take_error();
}

}
