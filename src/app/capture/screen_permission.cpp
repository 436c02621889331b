/*
 * Probes the X root window: TRY passes a probe error up, and an unreadable window gets the setup
 * hint.
 */
#include "app/capture/screen_permission.hpp"

#include "platform/screen_access.hpp"

namespace velmox::capture {

Result<> require_screen_capture()
{
    if (!TRY(platform::screen_access::root_window_access()))
        return fail("Screen Recording is off. Open Velmox Settings > Setup and choose “Allow access” before capturing.");
    return {};
}

}
