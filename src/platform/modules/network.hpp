#pragma once

#include "platform/http/http_client.hpp"

// The entry of the VelmoxNetwork module: the HTTPS client (libcurl), which maps dozens of
// libraries that most commands never use. The executable reaches it only through this table;
// a new function of it is one more entry.
namespace velmox::platform::modules {

struct NetworkModule {
    // An agent made and used inside the module; the executable's Agent only holds it.
    Result<http::Agent*> (*create_agent)(http::AgentOptions);
    void (*delete_agent)(http::Agent*);
    Result<http::Response> (*send)(http::Agent&, http::Request const&);
    std::optional<std::string_view> (*response_header)(http::Response const&, std::string_view);
    std::optional<std::string> (*origin_of)(std::string_view);
};

}

extern "C" velmox::platform::modules::NetworkModule const* velmox_network_module();
