#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A stand-in for the cloud service, its sign-in site and object storage: one TLS server
// with a certificate for all their host names, signed by a certificate authority made
// when the server starts. It records every request and answers from handlers the test
// registers. Inside the cloud sandbox (sandbox.hpp) it serves port 443 under the
// production names.
namespace velmox::test {

inline constexpr std::string_view fake_web_host = "velmox.app";
inline constexpr std::string_view fake_storage_host = "storage.velmox.app";
// The host of the production API origin this build was configured with.
std::string fake_api_host();
// Object storage's domain (the build's storage host suffix without its dot), and a bucket
// host under it to which the fake's upload plans point their parts.
std::string fake_storage_domain();
std::string fake_bucket_host();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
    std::string method;
    std::string host; // the Host header without a port
    std::string path;     // percent-decoded
    std::string raw_path; // as sent
    std::string query;    // without "?"
    Headers headers;
    std::string body;

    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
    // A form-encoded body's field, decoded.
    std::optional<std::string> form_field(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    std::string body;
    // None sets none; the server still labels a non-empty body "text/plain".
    std::optional<std::string> content_type = "application/json";
    Headers headers;
    // Sent instead of `body`: this many bytes of "x", with a Content-Length when `stated`,
    // else chunked, so that a test can offer more than it would want to hold.
    struct Generated {
        std::uint64_t size = 0;
        bool stated = true;
    };
    std::optional<Generated> generated;
};

using FakeHandler = std::function<FakeResponse(FakeRequest const&)>;

class FakeCloud {
public:
    // Listens on 127.0.0.1 at the port (0 picks a free one; the certificate also names
    // 127.0.0.1, for clients that address it directly) and points SSL_CERT_FILE at
    // its certificate authority for the rest of the process. Aborts the test on failure.
    static std::unique_ptr<FakeCloud> start(std::uint16_t port = 443);
    ~FakeCloud();
    FakeCloud(FakeCloud const&) = delete;
    FakeCloud& operator=(FakeCloud const&) = delete;

    // Answers requests of that method and exact path (any host). Unhandled requests get
    // 404 "no handler". Handlers run on the server's threads.
    void on(std::string method, std::string path, FakeHandler handler);
    // Every request received so far, in order of arrival.
    std::vector<FakeRequest> requests() const;

    std::uint16_t port() const;
    std::filesystem::path const& ca_file() const;

private:
    struct State;
    explicit FakeCloud(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
