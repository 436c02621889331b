#include "platform/modules/network.hpp"

namespace velmox::platform::modules {

static Result<http::Agent*> create_agent(http::AgentOptions options)
{
    auto agent = TRY(http::Agent::create(std::move(options)));
    return new http::Agent(std::move(agent));
}

static void delete_agent(http::Agent* agent)
{
    delete agent;
}

static Result<http::Response> send(http::Agent& agent, http::Request const& request)
{
    return agent.send(request);
}

static std::optional<std::string_view> response_header(http::Response const& response, std::string_view name)
{
    return response.header(name);
}

static NetworkModule const table {
    .create_agent = &create_agent,
    .delete_agent = &delete_agent,
    .send = &send,
    .response_header = &response_header,
    .origin_of = &http::origin_of,
};

// libcurl's process-wide set-up, once, when the module is loaded (thread-safe in the libcurl
// this links, so a load from any thread is fine).
[[gnu::constructor]] static void initialise_network()
{
    http::global_init();
}

}

extern "C" velmox::platform::modules::NetworkModule const* velmox_network_module()
{
    return &velmox::platform::modules::table;
}
