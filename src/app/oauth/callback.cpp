/*
 * Waits on a loopback socket for the browser's OAuth redirect and turns it into an authorization
 * code. open() binds the listener; serve_callback() then polls it together with the accepted
 * connections on the calling thread. A connection gathers bytes until its first line is there,
 * callback_url() takes the target from that line, and authorization_code() checks its parameters.
 * A request for another path gets a 404 and the wait goes on, while the first one for /callback
 * ends it, with a code or with a failure. Each connection has its own deadline beside the overall
 * one.
 */
#include "app/oauth/callback.hpp"

#include "core/config/url.hpp"
#include "core/text/unicode.hpp"
#include "platform/log.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace velmox::oauth {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

static constexpr std::string_view log_target = "velmox::oauth::callback";
static constexpr std::size_t max_request_line = 8192;
// Local programs could open connections without end; beyond this many unanswered ones the
// listener waits until one is served or dropped.
static constexpr std::size_t max_pending_connections = 16;
// How long a finished connection may take to read the answer and close its end.
static constexpr auto close_grace = std::chrono::seconds(1);

Result<LoopbackListener> LoopbackListener::open()
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fail(platform::system_error("could not open the OAuth loopback callback", errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    // Bound to loopback, so only programs on this machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        return fail(platform::system_error("could not open the OAuth loopback callback", errno));
    // Non-blocking, so that accept_waiting() can accept until EAGAIN instead of hanging once the
    // queue is empty.
    int const flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(platform::system_error("could not configure the OAuth loopback callback", errno));
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(std::strerror(errno));
    return LoopbackListener(std::move(fd), ntohs(address.sin_port));
}

static std::string form_decode(std::string_view text)
{
    // A "+" is a space only where it was written; an encoded "%2B" stays a plus.
    std::string spaced(text);
    // This has to come before the percent-decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c",
    // while the other order would make both pluses spaces.
    std::ranges::replace(spaced, '+', ' ');
    return velmox_core::text::to_utf8_lossy(velmox_core::config::percent_decode(spaced));
}

// Gives the value of the first pair whose decoded name is the key: in "a=1&code=x%20y&code=z",
// "code" gives "x y". A name without "=" gives an empty string, which is not the same as none for
// a missing name.
std::optional<std::string> query_parameter(Url const& url, std::string_view key)
{
    if (!url.query)
        return std::nullopt;
    std::string_view rest = *url.query;
    while (!rest.empty()) {
        auto const end = rest.find('&');
        auto const pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (pair.empty())
            continue;
        auto const equals = pair.find('=');
        if (form_decode(pair.substr(0, equals)) != key)
            continue;
        return equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    }
    return std::nullopt;
}

static std::string answer(std::string_view status, std::string_view page)
{
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, page.size(), page);
}

static std::string page(std::string_view heading, std::string_view paragraph)
{
    // Doubled braces come out as single ones in the style sheet. The arguments are placed as raw
    // HTML, which fits the fixed texts decide() passes.
    return fmt::format("<!doctype html><meta charset=utf-8><title>{0}</title><style>body{{font:16px -apple-system;padding:3rem;"
                       "max-width:40rem}}h1{{font-size:1.5rem}}</style><h1>{0}</h1><p>{1}</p>",
        heading, paragraph);
}

namespace {

struct Connection {
    UniqueFd fd;
    std::string received;
    // Set once when the connection is accepted; later bytes do not move it, so a slow sender gains
    // no time.
    Clock::time_point deadline;
};

// Pending means poll again, Line means there is something to parse, Refused means the connection
// gets a 404.
enum class Reading { Pending, Line, Refused };

}

// Answers, then waits briefly for the browser to close its end: closing a socket with
// unread request headers resets it, and the browser may then drop the answer.
static void finish(Connection& connection, std::string_view bytes)
{
    int const fd = connection.fd.get();
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error instead of a SIGPIPE, which by
        // default ends the process. A partial send goes round again with the rest.
        auto const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    // Reads and discards until the peer closes, an error comes or the grace runs out. The socket
    // is non-blocking, so poll does the waiting; no other connection is served meanwhile.
    auto const until = Clock::now() + close_grace;
    char buffer[4096];
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        auto const received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received > 0 || (received < 0 && errno == EINTR))
            continue;
        if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        pollfd waiting { fd, POLLIN, 0 };
        ::poll(&waiting, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    }
    // The empty descriptor marks the connection as done, and serve_callback() erases such entries.
    connection.fd.reset();
}

static void refuse(Connection& connection, std::string_view reason)
{
    log::debug(log_target, "answered a local connection with 404: {}", reason);
    finish(connection, answer("404 Not Found", ""));
}

static Reading read_available(Connection& connection)
{
    char buffer[8192];
    for (;;) {
        auto const received = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
        if (received > 0) {
            connection.received.append(buffer, static_cast<std::size_t>(received));
            auto const line_end = connection.received.find('\n');
            // line_end is also the length of the line without its newline, so 8192 bytes pass and
            // 8193 are refused. The check below puts the same limit on a line whose newline has
            // not come yet.
            if (line_end != std::string::npos)
                return line_end > max_request_line ? Reading::Refused : Reading::Line;
            if (connection.received.size() > max_request_line)
                return Reading::Refused;
            continue;
        }
        // The peer has finished sending: what came so far counts as the line even without a
        // newline, and nothing at all is refused.
        if (received == 0)
            return connection.received.empty() ? Reading::Refused : Reading::Line;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Reading::Pending;
        return Reading::Refused;
    }
}

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The second item of the request line, the target.
static std::optional<std::string_view> request_target(std::string_view line)
{
    auto const skip = [&](bool space) {
        auto const at = std::ranges::find_if(line, [&](char c) { return is_space(c) != space; });
        line.remove_prefix(static_cast<std::size_t>(at - line.begin()));
    };
    // For "GET /callback?code=x HTTP/1.1" these drop leading space, then "GET", then the space
    // after it; the cut at the next space leaves "/callback?code=x". A line with one word leaves
    // nothing, and the result is none.
    skip(true);
    skip(false);
    skip(true);
    auto const end = std::ranges::find_if(line, is_space);
    if (end == line.begin())
        return std::nullopt;
    return line.substr(0, static_cast<std::size_t>(end - line.begin()));
}

Result<Url> callback_url(std::string_view received)
{
    auto const line = received.substr(0, received.find('\n'));
    // The lossy conversion changes only bytes that are not valid UTF-8, so any difference means
    // the line was invalid.
    if (velmox_core::text::to_utf8_lossy(line) != line)
        return fail("request line is not valid UTF-8");
    auto const target = request_target(line);
    if (!target)
        return fail("request line has no target");
    // The target of such a request is a path and query, so a fixed origin goes in front to give
    // the parser a whole URL.
    auto url = velmox_core::config::parse_url(fmt::format("http://127.0.0.1{}", *target));
    if (!url)
        return fail("request target is not a valid URL", std::move(url).error());
    // Browsers also ask for things like /favicon.ico; those fail here and do not end the wait.
    if (url->path != "/callback")
        return fail(fmt::format("request for {}", url->path));
    return std::move(*url);
}

Result<std::string> authorization_code(Url const& url, std::string_view expected_state)
{
    // The state is compared first: until it matches, neither an error nor a code in the URL is
    // taken as belonging to this sign-in.
    auto const state = query_parameter(url, "state");
    if (!state || *state != expected_state)
        return fail("OAuth state did not match; sign-in was rejected");
    // The description is preferred and the bare error is the fallback, so "error=access_denied"
    // alone gives "authorization was rejected: access_denied".
    if (auto const error = query_parameter(url, "error"))
        return fail(fmt::format("authorization was rejected: {}", query_parameter(url, "error_description").value_or(*error)));
    auto code = query_parameter(url, "code");
    if (!code)
        return fail("OAuth callback did not include an authorization code");
    return std::move(*code);
}

// The browser gets a page either way, but the failure page is general; the actual reason goes only
// to the caller.
static Result<std::string> decide(Connection& connection, Url const& url, std::string_view expected_state)
{
    auto code = authorization_code(url, expected_state);
    if (code)
        finish(connection, answer("200 OK", page("Velmox is signed in", "You can close this tab and return to Velmox.")));
    else
        finish(connection, answer("400 Bad Request", page("Velmox sign-in failed", "Return to Velmox and try again.")));
    return code;
}

// Takes every connection waiting on the listener.
static Result<> accept_waiting(LoopbackListener const& listener, std::vector<Connection>& connections, Clock::duration request_limit)
{
    // At the limit the remaining connections stay in the kernel's queue until a later round has
    // room.
    while (connections.size() < max_pending_connections) {
        UniqueFd fd(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (fd) {
            connections.push_back({ std::move(fd), {}, Clock::now() + request_limit });
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        // The peer gave up before it was taken; others may still be waiting.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        return fail(platform::system_error("OAuth callback failed", errno));
    }
    return {};
}

static int milliseconds_until(Clock::time_point when, Clock::time_point now)
{
    // Rounded up, so that 0.2 ms gives 1 and poll does not spin on a zero timeout just before the
    // deadline. A time already past gives 0, since a negative timeout would make poll wait without
    // end.
    return static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(when - now).count()));
}

Result<std::string> serve_callback(LoopbackListener const& listener, std::string_view expected_state, CallbackLimits limits)
{
    auto const deadline = Clock::now() + limits.wait;
    std::vector<Connection> connections;
    std::vector<pollfd> waiting;
    for (;;) {
        auto const now = Clock::now();
        for (auto& connection : connections) {
            if (connection.deadline <= now)
                refuse(connection, "no request line in time");
        }
        // Done before the poll list is built, so that no closed descriptor gets into it.
        std::erase_if(connections, [](Connection const& connection) { return !connection.fd; });
        if (now >= deadline)
            return fail("timed out waiting for browser authorization");

        // Sleep no longer than the nearest deadline, be it the overall one or a connection's, so
        // that each is noticed when it passes.
        auto wake = deadline;
        waiting.clear();
        for (auto const& connection : connections) {
            waiting.push_back({ connection.fd.get(), POLLIN, 0 });
            wake = std::min(wake, connection.deadline);
        }
        // The listener goes last, so that waiting[i] belongs to connections[i]. When the limit is
        // reached it is left out, since a waiting connection that cannot be accepted would make
        // poll return at once every time.
        if (connections.size() < max_pending_connections)
            waiting.push_back({ listener.fd(), POLLIN, 0 });
        if (::poll(waiting.data(), waiting.size(), milliseconds_until(wake, now)) < 0) {
            if (errno == EINTR)
                continue;
            return fail(platform::system_error("OAuth callback failed", errno));
        }

        // Refused connections only lose their descriptor inside this loop; erasing them here would
        // shift the indexes shared with the poll list.
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (waiting[i].revents == 0)
                continue;
            auto& connection = connections[i];
            auto const reading = read_available(connection);
            if (reading == Reading::Pending)
                continue;
            if (reading == Reading::Refused) {
                refuse(connection, "unreadable or over-long request line");
                continue;
            }
            auto url = callback_url(connection.received);
            if (!url) {
                refuse(connection, url.error().full());
                continue;
            }
            return decide(connection, *url, expected_state);
        }
        std::erase_if(connections, [](Connection const& connection) { return !connection.fd; });
        // At the limit the last entry is a connection's, hence the comparison of descriptors. The
        // list is not empty: it holds the listener below the limit and the connections at it.
        if (waiting.back().fd == listener.fd() && waiting.back().revents != 0)
            TRY(accept_waiting(listener, connections, limits.request));
    }
}

}
