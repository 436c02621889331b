#include "editor_window.hpp"

#include <chrono>
#include <string_view>
#include <thread>

namespace velmox::test {

std::vector<EditorWindow> editor_windows(Display* display)
{
    std::vector<EditorWindow> found;
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        bool const editor = XFetchName(display, children[i], &name) && name && std::string_view(name) == "Velmox";
        if (name)
            XFree(name);
        if (editor)
            found.push_back({ children[i], attributes.x, attributes.y, attributes.width, attributes.height });
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<EditorWindow> wait_for_editor_window(Display* display, std::function<bool()> const& gave_up, Window other)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !gave_up()) {
        for (auto const& placed : editor_windows(display)) {
            if (placed.window != other)
                return placed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

void close_window(Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}
