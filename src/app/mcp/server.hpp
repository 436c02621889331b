#pragma once

#include "platform/error.hpp"

// The Model Context Protocol server of `velmox mcp`: JSON-RPC 2.0, one message a line, on
// standard input and output.
namespace velmox::mcp {

// Answers requests from `input` on `output` in arrival order until the input ends or an
// "exit" arrives. Fails with "could not read MCP request" (a read failure or a line that
// is not UTF-8) or the failure to write a response. Nothing else may write to `output`
// meanwhile. Main thread.
Result<> serve(int input, int output);
// The same on standard input and output.
Result<> serve();

}
