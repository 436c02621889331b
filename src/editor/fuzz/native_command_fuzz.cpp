// libFuzzer target for the commands the editor page posts: any text either becomes a
// message of a declared action or fails with a message for the page.

#include "core/fuzz/check.hpp"
#include "editor/protocol/command.hpp"

#include <cstdint>
#include <string_view>

using namespace velmox_editor::protocol;
using velmox_fuzz::check;
using velmox_fuzz::text;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto message = parse_native_command(text(data, size));
    if (!message)
        check(!message.error().message.empty());
    return 0;
}
