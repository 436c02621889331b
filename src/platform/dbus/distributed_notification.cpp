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

Result<> post(std::string_view name)
{
    auto const signal = TRY(signal_for(name));
    GError* raw_error = nullptr;
    // The process's shared session connection: (transfer full), released below; GLib
    // keeps it open for the next post.
    ConnectionPtr const connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr error(std::exchange(raw_error, nullptr));
    if (!connection)
        return fail("could not access the distributed notification center", Error { error ? error->message : "no session bus", {} });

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

}
