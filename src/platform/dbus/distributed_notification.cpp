#include "platform/distributed_notification.hpp"

#include <fmt/core.h>
#include <gio/gio.h>
#include <memory>
#include <utility>

namespace velmox::platform::distributed_notification {

namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

}

static std::string bus_name_part(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '-')
            c = '_';
    }
    return out;
}

Result<Signal> signal_for(std::string_view name)
{
    auto const last_dot = name.rfind('.');
    if (last_dot == std::string_view::npos)
        return fail(fmt::format("{} is no valid notification name", name));
    Signal signal { bus_name_part(name.substr(0, last_dot)), bus_name_part(name.substr(last_dot + 1)) };
    if (!g_dbus_is_interface_name(signal.interface.c_str()) || !g_dbus_is_member_name(signal.member.c_str()))
        return fail(fmt::format("{} is no valid notification name", name));
    return signal;
}

// The process's shared session connection: (transfer full), released by the caller; GLib
// keeps it open for the next user.
static Result<ConnectionPtr> session_bus()
{
    GError* raw_error = nullptr;
    ConnectionPtr connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr const error(raw_error);
    if (!connection)
        return fail("could not access the distributed notification center", Error { error ? error->message : "no session bus", {} });
    return connection;
}

Result<> post(std::string_view name)
{
    auto const signal = TRY(signal_for(name));
    auto const connection = TRY(session_bus());
    GError* raw_error = nullptr;
    ErrorPtr error;

    std::string const path(object_path);
    // No destination: a broadcast that every subscribed connection receives.
    if (!g_dbus_connection_emit_signal(connection.get(), nullptr, path.c_str(), signal.interface.c_str(), signal.member.c_str(), nullptr, &raw_error)) {
        error.reset(raw_error);
        return fail(fmt::format("could not post {}", name), Error { error ? error->message : "unknown error", {} });
    }
    // Emitting only queues the message; a process that exits right after posting must
    // not lose it.
    if (!g_dbus_connection_flush_sync(connection.get(), nullptr, &raw_error)) {
        error.reset(raw_error);
        return fail(fmt::format("could not post {}", name), Error { error ? error->message : "unknown error", {} });
    }
    return {};
}

struct Observation::Subscription {
    ConnectionPtr connection;
    guint id = 0;
};

static void deliver(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*, gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
}

static void free_callback(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

Result<Observation> observe(std::string_view name, std::function<void()> callback)
{
    auto const signal = TRY(signal_for(name));
    auto connection = TRY(session_bus());
    std::string const path(object_path);
    // GDBus owns the callback from here and frees it once no dispatch can reach it, which
    // may be after the unsubscription.
    auto const id = g_dbus_connection_signal_subscribe(connection.get(), nullptr, signal.interface.c_str(), signal.member.c_str(),
        path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, deliver, new std::function<void()>(std::move(callback)), free_callback);
    return Observation(new Observation::Subscription { std::move(connection), id });
}

void Observation::End::operator()(Subscription* subscription) const
{
    // GDBus checks the subscription again before dispatching a queued signal, so nothing
    // arrives after this.
    g_dbus_connection_signal_unsubscribe(subscription->connection.get(), subscription->id);
    delete subscription;
}

}
