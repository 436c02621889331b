#pragma once

#include "platform/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmox_core::json {
class Value;
class Object;
}

// The Model Context Protocol server of `velmox mcp`: JSON-RPC 2.0, one message a line, on
// standard input and output.
namespace velmox::mcp {

// The longest request line read. The largest request a client sends, an annotate call with
// its annotations, is far smaller; a line past this is answered with a -32700 error and
// skipped without being kept, so a runaway client cannot exhaust memory.
inline constexpr std::size_t max_request_line = 64 * 1024 * 1024;

// Answers requests from `input` on `output` in arrival order until the input ends or an
// "exit" arrives. Fails with "could not read MCP request" (a read failure or a line that
// is not UTF-8) or the failure to write a response. Nothing else may write to `output`
// meanwhile. Main thread.
Result<> serve(int input, int output, std::size_t max_line = max_request_line);
// The same on standard input and output.
Result<> serve();

// Runs one tool by name with its arguments object: the tool result, or the failure whose
// outermost message the client sees.
using ToolRunner = Result<velmox_core::json::Value> (*)(std::string_view name, velmox_core::json::Object const& arguments);

// What one request line asks for: the response (compact JSON, without its line feed) when
// the line needs one, and whether the server stops.
struct Reply {
    std::optional<std::string> response;
    bool stop = false;
};

// The reply to one line of the input (its line feed removed), with tool calls going to
// `tools`. Any thread.
Reply reply_to(std::string_view line, ToolRunner tools);

}
