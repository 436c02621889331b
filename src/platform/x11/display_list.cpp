/*
 * Asks RandR for the active monitors over a connection opened just for this call. When that yields
 * nothing it reports one primary monitor covering the whole screen, so a successful result holds
 * at least one entry.
 */
#include "platform/display_list.hpp"

#include "platform/x11/connection.hpp"

#include <X11/extensions/Xrandr.h>
#include <memory>

namespace velmox::platform {

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

Result<std::vector<Monitor>> list_monitors()
{
    auto connection = TRY(x11::Connection::open());
    auto* display = connection.display();
    std::vector<Monitor> result;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        int count = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(XRRGetMonitors(display, connection.root(), True, &count));
        if (!connection.take_error() && monitors) {
            for (int i = 0; i < count; ++i) {
                auto const& monitor = monitors.get()[i];
                result.push_back({ std::uint32_t(monitor.name), { monitor.x, monitor.y, monitor.width, monitor.height }, monitor.primary != 0 });
            }
        }
    }
    // Reached without RandR, after an X error, or when the server lists no monitors. The root
    // window's id then takes the place of the monitor's name atom.
    if (result.empty()) {
        int screen = connection.screen();
        result.push_back({ std::uint32_t(connection.root()), { 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen) }, true });
    }
    return result;
}

}
