#pragma once

#include "platform/distributed_notification.hpp"
#include "platform/secret_store.hpp"

// The entry of the VelmoxSessionBus module: the keyring (libsecret) and the notifications on
// the session bus (GIO). The executable reaches them only through this table; a new function
// of either is one more entry.
namespace velmox::platform::modules {

struct SessionBusModule {
    std::unique_ptr<SecretStore> (*system_secret_store)();
    void (*prepare_system_secret_store)();

    Result<distributed_notification::Signal> (*notification_signal)(std::string_view);
    Result<> (*post_notification)(std::string_view);
    // An observation made inside the module; the executable's Observation only holds it.
    Result<distributed_notification::Observation*> (*observe_notification)(std::string_view, std::function<void()>);
    void (*delete_observation)(distributed_notification::Observation*);
};

}

extern "C" velmox::platform::modules::SessionBusModule const* velmox_session_bus_module();
