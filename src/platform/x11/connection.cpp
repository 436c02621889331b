#include "platform/x11/connection.hpp"

#include "platform/main_loop.hpp"
#include "platform/x_display.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <fmt/core.h>
#include <mutex>
#include <vector>

namespace velmox::platform::x11 {

struct Connection::State {
    ::Display* display = nullptr;
    std::optional<std::string> error;
    bool lost = false;
};

// Xlib has one error handler per process, and its default one ends the process. Ours
// records errors on the connections of this file in their own state, found through this
// thread's list, and hands errors on any other connection (the toolkit's, for one) to the
// handler it replaced. GTK installs its own handler when it starts and swallows errors on
// connections it does not know, so ours is put back on top after that (see
// install_error_handler's callers). GTK's handler may in turn hand foreign errors back to
// ours; the guard ends that circle by ignoring them.
static thread_local std::vector<Connection::State*> t_connections;
static thread_local bool t_passing_on = false;
static constinit std::atomic<XErrorHandler> s_previous_handler = nullptr;
static constinit std::mutex s_install_mutex;

static int record_x_error(::Display* display, XErrorEvent* event)
{
    auto found = std::ranges::find_if(t_connections, [&](auto* state) { return state->display == display; });
    if (found == t_connections.end()) {
        auto previous = s_previous_handler.load();
        if (!previous || t_passing_on)
            return 0;
        t_passing_on = true;
        previous(display, event);
        t_passing_on = false;
        return 0;
    }
    if ((*found)->error)
        return 0;
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    (*found)->error = fmt::format("{} in request {}.{}", text, unsigned(event->request_code), unsigned(event->minor_code));
    return 0;
}

// A lost server is fatal to Xlib's default handling and to the toolkit's. Our own
// connections only fail their calls from then on (see keep_going), so a recording can
// still finish its movie; the toolkit's connection goes to the handler a caller set for
// that, else to the handler that was there before (the toolkit's, which ends the process).
static constinit std::atomic<XIOErrorHandler> s_previous_io_handler = nullptr;
static constinit std::mutex s_lost_mutex;
// Guarded by s_lost_mutex; allocated on first use so that no global has a constructor.
static std::function<void()>* s_display_lost = nullptr;

static int handle_lost_display(::Display* display)
{
    auto found = std::ranges::find_if(t_connections, [&](auto* state) { return state->display == display; });
    if (found != t_connections.end()) {
        (*found)->lost = true;
        return 0;
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(s_lost_mutex);
        if (s_display_lost)
            handler = *s_display_lost;
    }
    if (handler)
        handler();
    if (auto previous = s_previous_io_handler.load())
        previous(display);
    std::exit(1);
}

static void keep_going(::Display*, void*)
{
}

void install_error_handler()
{
    std::lock_guard lock(s_install_mutex);
    auto replaced = XSetErrorHandler(record_x_error);
    if (replaced != record_x_error)
        s_previous_handler = replaced;
    auto replaced_io = XSetIOErrorHandler(handle_lost_display);
    if (replaced_io != handle_lost_display)
        s_previous_io_handler = replaced_io;
}

Result<Connection> Connection::open()
{
    static constinit std::once_flag installed;
    std::call_once(installed, install_error_handler);
    char const* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail("could not open X display: DISPLAY is not set");
    auto* display = XOpenDisplay(nullptr);
    if (!display)
        return fail(fmt::format("could not open X display \"{}\"", name));
    // Without this Xlib ends the process when the server goes.
    XSetIOErrorExitHandler(display, keep_going, nullptr);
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

bool Connection::lost() const
{
    return m_state->lost;
}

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

namespace velmox::platform {

void on_display_lost(std::function<void()> handler)
{
    std::lock_guard lock(x11::s_lost_mutex);
    if (!x11::s_display_lost)
        x11::s_display_lost = new std::function<void()>();
    *x11::s_display_lost = std::move(handler);
}

}

namespace velmox::platform {

Result<> check_x_display()
{
    TRY(x11::Connection::open());
    return {};
}

}
