#pragma once

// Whether the screen may be captured, and where the user could allow it.
namespace velmox_core::permission {

enum class PermissionStatus {
    Granted,      // the screen can be captured
    Denied,       // it cannot, and asking changed nothing
    NotRequested, // it cannot, and nobody was asked: the process runs under a coding agent
};

// Checks whether the screen can be captured (on X11: the display opens and the root
// window can be read). When it cannot, a process started by a coding agent (PI_SESSION_ID
// or PI_CODING_AGENT_SESSION_DIR present, whatever its value) answers NotRequested; any
// other gets Denied, since X11 has nobody to ask. Never fails. Any thread; blocks for a
// round trip to the X server.
PermissionStatus request();

// X11 has no setting that allows screen capture, so this only logs that there is nothing
// to open. Returns at once and never fails. Any thread.
void open_settings();

}
