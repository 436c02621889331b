#pragma once

#include "app/oauth/service_url.hpp"
#include "platform/error.hpp"
#include "platform/file_io.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The loopback end of a browser sign-in: the listener the authorization server redirects
// to and the wait for that redirect. Blocking, on the caller's thread.
namespace velmox::oauth {

// A TCP listener on 127.0.0.1 at a port the system picks, close-on-exec and
// non-blocking. Closed when dropped.
class LoopbackListener {
public:
    // Fails with "could not open the OAuth loopback callback" or "could not configure the
    // OAuth loopback callback" and the system error as cause, or with the system error
    // alone when the bound port cannot be read back.
    static Result<LoopbackListener> open();

    int fd() const { return m_fd.get(); }
    std::uint16_t port() const { return m_port; }

private:
    LoopbackListener(platform::UniqueFd fd, std::uint16_t port)
        : m_fd(std::move(fd))
        , m_port(port)
    {
    }
    platform::UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

struct CallbackLimits {
    // From the start of the wait until it gives up.
    std::chrono::milliseconds wait = std::chrono::seconds(300);
    // For each connection to send its request line.
    std::chrono::milliseconds request = std::chrono::seconds(5);
};

// Waits for the browser's redirect to "/callback" and returns its authorization code.
// Connections are served as they send their request line, so a browser's idle
// pre-connection or its request for an icon does not end the sign-in: those, and any
// request that is unreadable, malformed, longer than 8 KiB or for another path, are
// answered "404 Not Found" and the wait goes on. The first request for "/callback"
// decides: a missing or wrong `state` fails with "OAuth state did not match; sign-in was
// rejected", an `error` with "authorization was rejected: {description or error}", no
// `code` with "OAuth callback did not include an authorization code"; the browser gets the
// success or failure page either way. Also fails with "timed out waiting for browser
// authorization" or "OAuth callback failed" (the system error as cause).
Result<std::string> serve_callback(LoopbackListener const& listener, std::string_view expected_state, CallbackLimits limits = {});

// The callback address in what a connection sent (its request line ends at the first line
// feed), or why it is not a request for "/callback": the line is not UTF-8, has no target,
// or its target is not a valid URL or names another path.
Result<Url> callback_url(std::string_view received);
// The authorization code of a callback, or the failure serve_callback gives for it.
Result<std::string> authorization_code(Url const& url, std::string_view expected_state);

// The first value of `key` in the URL's form-encoded query: pairs split at "&", each at
// its first "=", "+" read as a space, percent escapes decoded, invalid UTF-8 replaced.
// None when no pair has that key.
std::optional<std::string> query_parameter(Url const& url, std::string_view key);

}
