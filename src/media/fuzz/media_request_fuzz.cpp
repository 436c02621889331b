// libFuzzer target for the media engine's request decoder: any text either fails with
// code 1 and a message, or decodes into one of the engine's operations.

#include "core/fuzz/check.hpp"
#include "media/request.hpp"

#include <cstdint>
#include <string_view>

using namespace velmox_media;
using velmox_fuzz::check;
using velmox_fuzz::text;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto request = decode_request(text(data, size));
    if (!request) {
        check(request.error().code == 1);
        check(!request.error().message.empty());
        return 0;
    }
    check(!operation_name(*request).empty());
    return 0;
}
