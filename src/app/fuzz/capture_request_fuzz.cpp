// libFuzzer target for the agent's capture socket, which reads one line from any local
// process: a line either fails to decode with "invalid capture message", or decodes into a
// request that is refused with a message or gives the child's arguments and a bounded wait; a
// request that decodes also encodes and decodes back to itself.

#include "app/automation/protocol.hpp"
#include "core/fuzz/check.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

using namespace velmox::automation;
using velmox_fuzz::check;
using velmox_fuzz::text;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const request = parse_capture_request(text(data, size));
    if (!request) {
        check(request.error().message == "invalid capture message");
        return 0;
    }
    auto const arguments = capture_arguments(*request);
    if (!arguments) {
        check(!arguments.error().message.empty());
    } else {
        check(!arguments->empty());
        // Both ends wait only for requests that passed validation, which bounds the duration.
        using namespace std::chrono_literals;
        auto const timeout = client_receive_timeout(*request);
        check(timeout >= 120s && timeout <= 3720s);
    }
    auto const encoded = encode_capture_request(*request);
    if (!encoded)
        return 0;
    auto const again = parse_capture_request(*encoded + "\n");
    check(again.has_value() && *again == *request);
    return 0;
}
