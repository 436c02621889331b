#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <optional>
#include <vector>

// The editor window as a test sees it from outside: found by its title among the mapped
// top-level windows, and closed as a window manager's close button would.
namespace velmox::test {

struct EditorWindow {
    Window window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The mapped top-level windows titled "Velmox".
std::vector<EditorWindow> editor_windows(Display* display);

// Waits up to 60 s for an editor window other than `other` (a sanitizer build on a busy
// machine takes most of a minute); none when `gave_up` says the process that would show it
// has ended.
std::optional<EditorWindow> wait_for_editor_window(Display* display, std::function<bool()> const& gave_up, Window other = 0);

// Sends WM_DELETE_WINDOW, again every 2 s while the window is still shown (at most 30 s),
// as a user clicks again when a window does not close.
void close_window(Display* display, Window window);

}
