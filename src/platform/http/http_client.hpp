#pragma once

#include "platform/error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small blocking HTTPS client on libcurl, shared by every user of the network (the cloud
// service, its OAuth endpoints, object storage). Only https is spoken; server certificates
// are checked against the system trust store (SSL_CERT_FILE and SSL_CERT_DIR name another
// one) and verification is never switched off. Every answer, whatever its status, comes
// back as a Response; only a request that got no answer fails.
//
// An Agent is used by one thread at a time; two threads use two agents.
namespace velmox::platform::http {

enum class Method {
    Get,
    Post,
    Put,
    Delete,
};

struct Header {
    std::string name;
    std::string value;

    bool operator==(Header const&) const = default;
};

struct Request {
    Method method = Method::Get;
    std::string url; // absolute https address
    std::vector<Header> headers;
    std::optional<std::string> body; // sent as given, with a Content-Length
    // Sent like `body` (which takes precedence), straight from the caller's memory, which
    // must outlive the send: a large upload is not copied.
    std::optional<std::string_view> body_view;
    // When set, asked on the sending thread once the connection is ready (made, TLS included,
    // or reused) and before anything of the request goes out, and again for each redirect
    // followed; it may block. False withdraws the request unsent, and the send fails with
    // "request withdrawn before it was sent". A caller that decides late lets the connection
    // be made meanwhile.
    std::function<bool()> before_sending;
};

struct Response {
    std::uint16_t status = 0;
    std::vector<Header> headers; // of the final answer, in order, names as sent
    // At most the agent's body limit; `over_limit` says whether the answer went on past it
    // (the rest was not read and the connection is dropped).
    std::string body;
    bool over_limit = false;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class Redirects {
    // A 3xx answer is handed back as it is.
    Refuse,
    // Followed up to `max_redirects` times, to https addresses only. A redirect that
    // leaves the request's origin fails when the request carries an Authorization
    // header, so that credentials and the request never reach another host.
    Follow,
};

struct AgentOptions {
    std::optional<std::string> user_agent; // none: no User-Agent header at all
    // For each request as a whole, from connecting to the end of the body, redirects
    // included. None: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    Redirects redirects = Redirects::Refuse;
    unsigned max_redirects = 10;
    // An answer that states a longer body is not read at all (`over_limit`, empty body).
    std::size_t max_body_bytes = 10 * 1024 * 1024;
    // For making the connection only. None: libcurl's own.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // A transfer slower than `bytes_per_second` for `duration` is abandoned. None: no floor.
    struct SpeedFloor {
        long bytes_per_second = 0;
        std::chrono::seconds duration {};
    };
    std::optional<SpeedFloor> speed_floor;
};

class Agent {
public:
    // Fails only when libcurl cannot make a handle. Needs curl_global_init to have run
    // (main does it once before any thread).
    static Result<Agent> create(AgentOptions options);
    ~Agent();
    Agent(Agent&&) noexcept;
    Agent& operator=(Agent&&) noexcept;
    Agent(Agent const&) = delete;
    Agent& operator=(Agent const&) = delete;

    // Sends the request and reads the answer, reusing the agent's connections. Fails with
    // libcurl's description (and its detail) when no answer arrived: no connection, a TLS
    // failure, the time limit, a refused redirect ("redirect to a non-https address was
    // refused", "redirect to another origin was refused", "too many redirects").
    Result<Response> send(Request const& request);

private:
    struct State;
    explicit Agent(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The scheme, host and port of an absolute address, lower-case, with the port always
// written ("https://example.com:443"); none when the address cannot be read. Used to
// tell whether two addresses share an origin.
std::optional<std::string> origin_of(std::string_view url);

// Percent-encodes a form value (application/x-www-form-urlencoded, spaces as "+").
std::string form_encode(std::string_view text);

// Process-wide libcurl set-up; call once from main before any thread starts.
void global_init();

}
