/*
 * Forwards the system secret store and named notifications to the session bus module's table,
 * loaded by whichever call comes first. Asking for a secret store has no failure of its own: if
 * loading failed, the caller gets a store whose operations each return that error. An observation
 * is held through a small struct made here, which points to the one the module made.
 */
#include "app/modules/load.hpp"
#include "platform/modules/session_bus.hpp"

#include <utility>

namespace velmox::platform {

using modules::SessionBusModule;

static Result<SessionBusModule const*> const& session_bus()
{
    return velmox::modules::table<SessionBusModule>("VelmoxSessionBus", "velmox_session_bus_module");
}

// For objects the module made: it is loaded already.
static SessionBusModule const& loaded_session_bus()
{
    return **session_bus();
}

// Without the module there is no keyring: every operation fails with the loading failure.
class UnavailableSecretStore final : public SecretStore {
public:
    // Keeps its own copy of the error, so that each operation can return it without going back to
    // the module.
    explicit UnavailableSecretStore(Error error)
        : m_error(std::move(error))
    {
    }

    Result<bool> exists(SecretKey const&) override { return fail(m_error); }
    Result<std::optional<std::string>> read(SecretKey const&) override { return fail(m_error); }
    Result<> store(SecretKey const&, std::string_view, std::string_view) override { return fail(m_error); }
    Result<> remove(SecretKey const&) override { return fail(m_error); }

private:
    Error m_error;
};

std::unique_ptr<SecretStore> system_secret_store()
{
    auto const& module = session_bus();
    if (!module)
        return std::make_unique<UnavailableSecretStore>(module.error());
    return (*module)->system_secret_store();
}

void prepare_system_secret_store()
{
    // Only a head start: a loading failure is dropped here and shows up later, in the operations
    // of the store that system_secret_store() gives.
    if (auto const& module = session_bus())
        (*module)->prepare_system_secret_store();
}

}

namespace velmox::platform::distributed_notification {

using velmox::platform::loaded_session_bus;
using velmox::platform::session_bus;

Result<Signal> signal_for(std::string_view name)
{
    auto const* module = TRY(session_bus());
    return module->notification_signal(name);
}

Result<> post(std::string_view name)
{
    auto const* module = TRY(session_bus());
    return module->post_notification(name);
}

// The observation the module made; this side only holds it.
struct Observation::Subscription {
    Observation* observation;
};

// Two allocations end here, each on the side that made it: the module deletes its observation,
// then this side frees the struct from observe(). The order matters, as the pointer is read from
// the struct.
void Observation::End::operator()(Subscription* subscription) const
{
    loaded_session_bus().delete_observation(subscription->observation);
    delete subscription;
}

Result<Observation> observe(std::string_view name, std::function<void()> callback)
{
    auto const* module = TRY(session_bus());
    auto* observation = TRY(module->observe_notification(name, std::move(callback)));
    return Observation(new Observation::Subscription { observation });
}

}
