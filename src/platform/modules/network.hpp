#pragma once

#include "platform/digest.hpp"
#include "platform/distributed_notification.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secret_store.hpp"

// The entry of the VelmoxNetwork module: the HTTPS client (libcurl), the keyring (libsecret),
// the notifications on the session bus (GIO) and OpenSSL's digest for large inputs (libcurl
// maps libcrypto anyway), which between them map dozens of libraries that most commands never
// use. The executable reaches them only through this table; a new function of any of them is
// one more entry.
namespace velmox::platform::modules {

struct NetworkModule {
    // An agent made and used inside the module; the executable's Agent only holds it.
    Result<http::Agent*> (*create_agent)(http::AgentOptions);
    void (*delete_agent)(http::Agent*);
    Result<http::Response> (*send)(http::Agent&, http::Request const&);
    std::optional<std::string_view> (*response_header)(http::Response const&, std::string_view);
    std::optional<std::string> (*origin_of)(std::string_view);
    std::unique_ptr<SecretStore> (*system_secret_store)();
    void (*prepare_system_secret_store)();

    Result<distributed_notification::Signal> (*notification_signal)(std::string_view);
    Result<> (*post_notification)(std::string_view);
    // An observation made inside the module; the executable's Observation only holds it.
    Result<distributed_notification::Observation*> (*observe_notification)(std::string_view, std::function<void()>);
    void (*delete_observation)(distributed_notification::Observation*);
    Sha256 (*bulk_sha256)(std::span<std::uint8_t const>);
};

}

extern "C" velmox::platform::modules::NetworkModule const* velmox_network_module();
