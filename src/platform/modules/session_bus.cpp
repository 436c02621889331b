/*
 * Exports the keyring and notification functions as one constant table of function pointers,
 * reached through a single C-named entry.
 */
#include "platform/modules/session_bus.hpp"

namespace velmox::platform::modules {

static Result<distributed_notification::Observation*> observe_notification(std::string_view name, std::function<void()> callback)
{
    auto observation = TRY(distributed_notification::observe(name, std::move(callback)));
    // The observation moves to the heap so that a plain pointer can pass through the table;
    // whoever receives it must end it with delete_observation.
    return new distributed_notification::Observation(std::move(observation));
}

static SessionBusModule const table {
    .system_secret_store = &system_secret_store,
    .prepare_system_secret_store = &prepare_system_secret_store,
    .notification_signal = &distributed_notification::signal_for,
    .post_notification = &distributed_notification::post,
    .observe_notification = &observe_notification,
    .delete_observation = [](distributed_notification::Observation* observation) { delete observation; },
};

}

extern "C" velmox::platform::modules::SessionBusModule const* velmox_session_bus_module()
{
    return &velmox::platform::modules::table;
}
