#include "platform/x11/connection.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/core.h>
#include <mutex>
#include <vector>

namespace velmox::platform::x11 {

struct Connection::State {
    ::Display* display = nullptr;
    std::optional<std::string> error;
};

// Xlib has one error handler per process. The connections of this file record their errors
// in their own state, found through this thread's list; errors on any other connection (the
// toolkit's, for one) go to the handler that was installed before ours. GDK does the same
// chaining, so the order in which the two are installed does not matter.
thread_local std::vector<Connection::State*> t_connections;
constinit XErrorHandler s_previous_handler = nullptr;
constinit std::once_flag s_handler_once;

static int record_x_error(::Display* display, XErrorEvent* event)
{
    auto found = std::ranges::find_if(t_connections, [&](auto* state) { return state->display == display; });
    if (found == t_connections.end())
        return s_previous_handler ? s_previous_handler(display, event) : 0;
    if ((*found)->error)
        return 0;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    (*found)->error = fmt::format("{} in request {}.{}", text, unsigned(event->request_code), unsigned(event->minor_code));
    return 0;
}

Result<Connection> Connection::open()
{
    std::call_once(s_handler_once, [] { s_previous_handler = XSetErrorHandler(record_x_error); });
    char const* name = std::getenv("DISPLAY");
    auto* display = XOpenDisplay(nullptr);
    if (!display)
        return fail(fmt::format("could not open X display \"{}\"", name ? name : ""));
    auto state = std::make_unique<State>();
    state->display = display;
    t_connections.push_back(state.get());
    return Connection(std::move(state));
}

Connection::Connection(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

Connection::Connection(Connection&& other) noexcept = default;

Connection::~Connection()
{
    if (!m_state)
        return;
    XCloseDisplay(m_state->display);
    std::erase(t_connections, m_state.get());
}

::Display* Connection::display() const { return m_state->display; }
::Window Connection::root() const { return DefaultRootWindow(m_state->display); }
int Connection::screen() const { return DefaultScreen(m_state->display); }

std::optional<std::string> Connection::take_error()
{
    XSync(m_state->display, False);
    return std::exchange(m_state->error, std::nullopt);
}

::Atom atom(Connection& connection, char const* name)
{
    return XInternAtom(connection.display(), name, False);
}

}
