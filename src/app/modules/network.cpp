#include "app/modules/load.hpp"
#include "platform/modules/network.hpp"

#include <utility>

namespace velmox::platform {

using modules::NetworkModule;

static Result<NetworkModule const*> const& network()
{
    return velmox::modules::table<NetworkModule>("VelmoxNetwork", "velmox_network_module");
}

// For objects the module made: it is loaded already.
static NetworkModule const& loaded_network()
{
    return **network();
}

// Without the module there is no keyring: every operation fails with the loading failure.
class UnavailableSecretStore final : public SecretStore {
public:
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
    auto const& module = network();
    if (!module)
        return std::make_unique<UnavailableSecretStore>(module.error());
    return (*module)->system_secret_store();
}

void prepare_system_secret_store()
{
    if (auto const& module = network())
        (*module)->prepare_system_secret_store();
}

Sha256 bulk_sha256(std::span<std::uint8_t const> bytes)
{
    auto const& module = network();
    if (!module)
        return sha256(bytes);
    return (*module)->bulk_sha256(bytes);
}

namespace http {

// The agent the module made; this side only holds it.
struct Agent::State {
    Agent* agent;

    ~State() { loaded_network().delete_agent(agent); }
};

Agent::Agent(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;

Result<Agent> Agent::create(AgentOptions options)
{
    auto const* module = TRY(network());
    auto* agent = TRY(module->create_agent(std::move(options)));
    return Agent(std::make_unique<State>(agent));
}

Result<Response> Agent::send(Request const& request)
{
    return loaded_network().send(*m_state->agent, request);
}

std::optional<std::string_view> Response::header(std::string_view name) const
{
    // A response comes only from an agent, so the module is loaded.
    return loaded_network().response_header(*this, name);
}

std::optional<std::string> origin_of(std::string_view url)
{
    auto const& module = network();
    if (!module)
        return std::nullopt;
    return (*module)->origin_of(url);
}

void global_init()
{
    // Loading the module sets libcurl up; a module that cannot be loaded fails where it is used.
    (void)network();
}

}

}

namespace velmox::platform::distributed_notification {

using velmox::platform::loaded_network;
using velmox::platform::network;

Result<Signal> signal_for(std::string_view name)
{
    auto const* module = TRY(network());
    return module->notification_signal(name);
}

Result<> post(std::string_view name)
{
    auto const* module = TRY(network());
    return module->post_notification(name);
}

// The observation the module made; this side only holds it.
struct Observation::Subscription {
    Observation* observation;
};

void Observation::End::operator()(Subscription* subscription) const
{
    loaded_network().delete_observation(subscription->observation);
    delete subscription;
}

Result<Observation> observe(std::string_view name, std::function<void()> callback)
{
    auto const* module = TRY(network());
    auto* observation = TRY(module->observe_notification(name, std::move(callback)));
    return Observation(new Observation::Subscription { observation });
}

}
