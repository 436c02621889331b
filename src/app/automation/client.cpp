#include "app/automation/endpoint.hpp"
#include "app/automation/server.hpp"

#include <cerrno>
#include <cstring>

namespace velmox::automation {

using namespace std::chrono_literals;

Result<> request_capture_at(std::filesystem::path const& socket_path, CaptureRequest const& request)
{
    // The agent would refuse it with the same message; nobody needs to be woken for that.
    TRY(capture_arguments(request));
    auto const socket = TRY(endpoint::stream_socket(endpoint::Blocking::Yes));
    if (auto const connected = endpoint::connect_to(socket.get(), socket_path); !connected)
        return fail("Velmox is not running for this MCP executable. Open the matching Velmox app yourself from your desktop's application "
                    "launcher, then retry. MCP uses that app's Screen Recording permission, not the agent harness's; it will not launch a "
                    "harness-owned capture process",
            connected.error());
    TRY(endpoint::check_peer_is_this_user(socket.get()));
    TRY(endpoint::set_timeouts(socket.get(), client_receive_timeout(request), 5s));
    if (auto const sent = write_capture_request(socket.get(), request); !sent) {
        // A busy agent answers and closes without reading the request, so the send can
        // fail after the answer already arrived.
        if (sent.error().message != std::strerror(EPIPE) && sent.error().message != std::strerror(ECONNRESET))
            return sent;
        auto const answered = read_capture_response(socket.get());
        if (!answered || !answered->error)
            return sent;
        return fail(*answered->error);
    }
    auto const response = TRY(read_capture_response(socket.get()));
    if (response.error)
        return fail(*response.error);
    return {};
}

Result<> request_capture(CaptureRequest const& request)
{
    TRY(capture_arguments(request));
    auto const path = TRY(capture_socket_path());
    return request_capture_at(path, request);
}

}
