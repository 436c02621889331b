/*
 * Wraps the calls on Unix stream sockets so that failures come back as a Result with the system's
 * message. Only stream_socket hands out ownership; the others borrow a plain descriptor and leave
 * it open on failure. A client creates the socket, connects, checks the peer and sets the timeouts
 * before it sends anything.
 */
#include "app/automation/endpoint.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmox::automation::endpoint {

Result<platform::UniqueFd> stream_socket(Blocking blocking)
{
    auto const flags = SOCK_STREAM | SOCK_CLOEXEC | (blocking == Blocking::No ? SOCK_NONBLOCK : 0);
    platform::UniqueFd socket(::socket(AF_UNIX, flags, 0));
    if (!socket)
        return fail(std::strerror(errno));
    return socket;
}

static Result<sockaddr_un> address_of(std::filesystem::path const& path)
{
    // Zeroed, so the path copied in without its NUL is still terminated.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const& bytes = path.native();
    // One byte stays for the terminating NUL that bind and connect read up to.
    if (bytes.size() >= sizeof address.sun_path)
        return fail("path must be shorter than SUN_LEN");
    std::memcpy(address.sun_path, bytes.data(), bytes.size());
    return address;
}

Result<> bind_to(int socket, std::filesystem::path const& path)
{
    auto const address = TRY(address_of(path));
    if (::bind(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return fail(std::strerror(errno));
    return {};
}

Result<> connect_to(int socket, std::filesystem::path const& path)
{
    auto const address = TRY(address_of(path));
    // A signal can interrupt the wait for the listener; that attempt is repeated, while other
    // errors end it.
    while (::connect(socket, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        if (errno != EINTR)
            return fail(std::strerror(errno));
    }
    return {};
}

Result<> check_peer_is_this_user(int socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, so the peer cannot choose them. The socket must be
    // connected first.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return fail(platform::system_error("could not verify capture peer", errno));
    if (credentials.uid != ::geteuid())
        return fail("capture peer must be the same local user");
    return {};
}

static timeval as_timeval(std::chrono::microseconds span)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    // The microseconds must stay below one million: 1,500,000 becomes 1 second and 500,000
    // microseconds.
    return timeval { static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((span - seconds).count()) };
}

// A span of zero means no time limit to the kernel, not an immediate timeout.
Result<> set_timeouts(int socket, std::chrono::microseconds receive, std::chrono::microseconds send)
{
    auto const receive_time = as_timeval(receive);
    auto const send_time = as_timeval(send);
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive_time, sizeof receive_time) != 0
        || ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send_time, sizeof send_time) != 0)
        return fail(std::strerror(errno));
    return {};
}

}
