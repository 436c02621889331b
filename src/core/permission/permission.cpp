#include "core/permission/permission.hpp"

#include "platform/log.hpp"
#include "platform/screen_access.hpp"

#include <cstdlib>

namespace velmox_core::permission {

static constexpr std::string_view log_target = "velmox_core::permission";

// A coding agent marks the processes it starts with these; the grant belongs to the
// application as the user starts it, so such processes never ask.
static bool launched_by_coding_agent()
{
    return std::getenv("PI_SESSION_ID") != nullptr || std::getenv("PI_CODING_AGENT_SESSION_DIR") != nullptr;
}

PermissionStatus request()
{
    if (velmox::platform::screen_access::root_window_readable())
        return PermissionStatus::Granted;
    if (launched_by_coding_agent())
        return PermissionStatus::NotRequested;
    // X11 has no permission dialog: being unable to read the screen is the answer.
    return PermissionStatus::Denied;
}

void open_settings()
{
    velmox::log::info(log_target, "screen capture needs no permission on X11, so there are no settings to open");
}

}
