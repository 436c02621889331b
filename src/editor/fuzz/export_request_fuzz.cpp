// libFuzzer target for the stored export request that a later process reads back: any
// text either fails with a message or gives a request that writes out and reads back equal.

#include "core/fuzz/check.hpp"
#include "editor/export/request.hpp"

#include <cstdint>
#include <string>
#include <string_view>

using namespace velmox_editor::export_;
using velmox_fuzz::check;
using velmox_fuzz::text;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto request = parse_export_request(text(data, size));
    if (!request) {
        check(!request.error().message.empty());
        return 0;
    }
    std::string written;
    write_export_request(*request, written);
    auto back = parse_export_request(written);
    check(back.has_value());
    check(*back == *request);
    return 0;
}
