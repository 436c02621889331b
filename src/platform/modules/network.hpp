#pragma once

#include "platform/digest.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secret_store.hpp"

// The entry of the VelmoxNetwork module: the HTTPS client (libcurl) and the keyring
// (libsecret), which between them map dozens of libraries that most commands never use, and
// OpenSSL's digest for large inputs (libcurl maps libcrypto anyway). The executable reaches
// them only through this table; a new function of any of them is one more entry.
namespace velmox::platform::modules {

struct NetworkModule {
    // An agent made and used inside the module; the executable's Agent only holds it.
    Result<http::Agent*> (*create_agent)(http::AgentOptions);
    void (*delete_agent)(http::Agent*);
    Result<http::Response> (*send)(http::Agent&, http::Request const&);
    std::optional<std::string_view> (*response_header)(http::Response const&, std::string_view);
    std::optional<std::string> (*origin_of)(std::string_view);
    std::unique_ptr<SecretStore> (*system_secret_store)();
    Sha256 (*bulk_sha256)(std::span<std::uint8_t const>);
};

}

extern "C" velmox::platform::modules::NetworkModule const* velmox_network_module();
