#include "platform/pointer_monitor.hpp"

#include "platform/main_loop.hpp"
#include "platform/x11/connection.hpp"

#include <X11/extensions/XInput2.h>
#include <glib-unix.h>
#include <fmt/core.h>
#include <glib.h>

namespace velmox::platform {

struct PointerMonitor::State {
    x11::Connection connection;
    int xi_opcode = 0;
    Handler handler;
    guint source = 0;

    ~State()
    {
        if (source)
            g_source_remove(source);
    }
};

PointerMonitor::PointerMonitor(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

PointerMonitor::PointerMonitor(PointerMonitor&&) noexcept = default;
PointerMonitor::~PointerMonitor() = default;

Result<PointerMonitor> PointerMonitor::open()
{
    auto connection = TRY(x11::Connection::open());
    return PointerMonitor(std::unique_ptr<State>(new State { std::move(connection), 0, {}, 0 }));
}

static std::optional<RootPoint> query_position(x11::Connection& connection)
{
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
    unsigned mask = 0;
    // Querying the root window cannot raise an error, so no round trip is spent checking.
    if (!XQueryPointer(connection.display(), connection.root(), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask))
        return std::nullopt;
    return RootPoint { double(root_x), double(root_y) };
}

std::optional<RootPoint> PointerMonitor::position()
{
    return query_position(m_state->connection);
}

static std::optional<PointerAction> action_of(XIRawEvent const& event)
{
    switch (event.evtype) {
    case XI_RawMotion:
        return PointerAction::Move;
    case XI_RawButtonPress:
        // Wheel and trackpad steps come as presses of buttons 4 to 7, each with its release.
        if (event.detail == 1 || event.detail == 3)
            return PointerAction::Down;
        if (event.detail >= 4 && event.detail <= 7)
            return PointerAction::Scroll;
        return std::nullopt;
    case XI_RawButtonRelease:
        if (event.detail == 1)
            return PointerAction::Up;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The State stays put while the monitor moves, so the event source points at it.
static void dispatch(PointerMonitor::State& state)
{
    auto* display = state.connection.display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        auto& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != state.xi_opcode || !XGetEventData(display, &cookie))
            continue;
        auto action = action_of(*static_cast<XIRawEvent const*>(cookie.data));
        XFreeEventData(display, &cookie);
        if (action && state.handler)
            state.handler(*action, query_position(state.connection));
    }
}

void PointerMonitor::dispatch_pending()
{
    dispatch(*m_state);
}

static gboolean on_readable(gint, GIOCondition condition, gpointer data)
{
    auto& state = *static_cast<PointerMonitor::State*>(data);
    dispatch(state);
    // A server that went away leaves the socket readable for ever; the connection survives
    // the loss, so the watch must end or the main loop would spin on it.
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        state.source = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

Result<void> PointerMonitor::watch(Handler handler)
{
    if (!is_main_thread())
        return fail("pointer events are received on the main thread only");
    if (m_state->source)
        return fail("the pointer is already watched");
    auto* display = m_state->connection.display();
    int event_base = 0, error_base = 0;
    if (!XQueryExtension(display, "XInputExtension", &m_state->xi_opcode, &event_base, &error_base))
        return fail("the X server has no XInput extension");
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        return fail(fmt::format("the X server has XInput {}.{}; raw pointer events need 2.2", major, minor));
    // Raw events reach the root window whoever has the pointer or a grab, from every device.
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawMotion);
    XISetMask(mask_bits, XI_RawButtonPress);
    XISetMask(mask_bits, XI_RawButtonRelease);
    XIEventMask mask { XIAllMasterDevices, int(sizeof(mask_bits)), mask_bits };
    XISelectEvents(display, m_state->connection.root(), &mask, 1);
    if (auto error = m_state->connection.take_error())
        return fail(fmt::format("could not select raw pointer events: {}", *error));
    m_state->handler = std::move(handler);
    m_state->source = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, on_readable, m_state.get());
    return {};
}

}
