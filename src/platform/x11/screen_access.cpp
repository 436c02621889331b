/*
 * Probes whether the root window can be read by fetching its top-left pixel. A refused read gives
 * false, a failed connection gives an error, and root_window_readable folds both into false.
 */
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

Result<bool> root_window_access()
{
    auto connection = TRY(x11::Connection::open());
    std::unique_ptr<XImage, ImageDestroyer> const pixel(
        XGetImage(connection.display(), connection.root(), 0, 0, 1, 1, AllPlanes, ZPixmap));
    return pixel != nullptr && !connection.take_error();
}

bool root_window_readable()
{
    auto const readable = root_window_access();
    return readable && *readable;
}

}
