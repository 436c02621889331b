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
