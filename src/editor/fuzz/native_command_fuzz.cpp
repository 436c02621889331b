// libFuzzer target for the commands the editor page posts: any text either becomes a
// message of a declared action or fails with a message for the page.

#include "editor/protocol/command.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace velmox_editor::protocol;

static void check(bool condition)
{
    if (!condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto message = parse_native_command(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!message)
        check(!message.error().message.empty());
    return 0;
}
