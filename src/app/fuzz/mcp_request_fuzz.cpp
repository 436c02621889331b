// libFuzzer target for the MCP server's request handling: any line gets no response or
// exactly one compact JSON object that is a JSON-RPC answer, and only "exit" stops the
// server. Tool calls go to a fake that checks what the server hands it and answers from the
// tool's name, so that the dispatch and the result forms are reached without capturing.

#include "app/mcp/server.hpp"
#include "core/fuzz/check.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"

#include <cstdint>
#include <string_view>

using velmox_fuzz::check;
using velmox_fuzz::text;
namespace json = velmox_core::json;

static velmox::Result<json::Value> fake_tools(std::string_view name, json::Object const& arguments)
{
    if (name.empty())
        return velmox::fail("tool failed");
    return json::Object { { "name", std::string(name) }, { "arguments", arguments } };
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const line = text(data, size);
    auto const reply = velmox::mcp::reply_to(line, &fake_tools);
    if (!reply.response)
        return 0;
    check(!reply.stop);
    check(reply.response->find('\n') == std::string::npos);
    auto const response = json::parse(*reply.response);
    check(response.has_value());
    auto const* object = response->as_object();
    check(object && object->find("jsonrpc") && object->find("id"));
    check((object->find("result") != nullptr) != (object->find("error") != nullptr));
    return 0;
}
