/*
 * Finds the editor's window from outside its process and asks it to close, over the caller's X
 * connection. Waiting and closing both rest on one listing of the root window's children, polled
 * every 50 ms. The listing swaps Xlib's error handler, which is shared by the whole process, and
 * puts the old one back on each return.
 */
#include "editor_window.hpp"

#include <chrono>
#include <string_view>
#include <thread>

namespace velmox::test {

// A window may go between listing and asking about it; Xlib's default handler would end
// the test for that.
static int ignore_error(Display*, XErrorEvent*)
{
    return 0;
}

std::vector<EditorWindow> editor_windows(Display* display)
{
    // Settles earlier requests first, so that their errors still reach the previous handler.
    XSync(display, False);
    auto* previous = XSetErrorHandler(ignore_error);
    std::vector<EditorWindow> found;
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) {
        XSetErrorHandler(previous);
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // An editor loading off the screen is mapped past the window manager, not shown yet.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.override_redirect)
            continue;
        char* name = nullptr;
        // The title must match exactly; the name can be null even when the call succeeds.
        bool const editor = XFetchName(display, children[i], &name) && name && std::string_view(name) == "Velmox";
        if (name)
            XFree(name);
        // The parent is the root window, so these positions are screen coordinates.
        if (editor)
            found.push_back({ children[i], attributes.x, attributes.y, attributes.width, attributes.height });
    }
    if (children)
        XFree(children);
    // Errors arrive late: the handler stays until the server has answered everything.
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

std::optional<EditorWindow> wait_for_editor_window(Display* display, std::function<bool()> const& gave_up, Window other)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Once the process has ended the answer is none, even if its window were still listed.
    while (std::chrono::steady_clock::now() < deadline && !gave_up()) {
        for (auto const& placed : editor_windows(display)) {
            if (placed.window != other)
                return placed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

static void send_delete(Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window, which
    // decides itself whether to close.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

static bool shown(Display* display, Window window)
{
    for (auto const& placed : editor_windows(display)) {
        if (placed.window == window)
            return true;
    }
    return false;
}

void close_window(Display* display, Window window)
{
    // A window already gone is sent nothing, and the inner wait ends as soon as it disappears.
    for (int attempt = 0; attempt < 15 && shown(display, window); ++attempt) {
        send_delete(display, window);
        for (int wait = 0; wait < 40 && shown(display, window); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
