/*
 * Reads JSON-RPC requests line by line, runs the tools they name and writes one response line for
 * each request that needs one. serve drives the loop: Input cuts the descriptor's bytes into
 * lines, reply_to parses a line and decides whether it deserves an answer, answer picks the
 * method, and call_tool hands tools/call to the ToolRunner. A tool that fails still produces a
 * normal result marked isError, while protocol mistakes produce an error response. Read and write
 * failures end the loop. Requests are handled one at a time, so a long recording delays the
 * requests behind it.
 */
#include "app/mcp/server.hpp"

#include "app/mcp/tools.hpp"
#include "core/json/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text/unicode.hpp"
#include "core/update/update.hpp"
#include "platform/file_io.hpp"

#include <cerrno>
#include <fmt/core.h>
#include <unistd.h>

namespace velmox::mcp {

using json::Array;
using json::Object;
using json::Value;

static constexpr std::string_view instructions
    = "Capture and annotate local screenshots and recordings, or browse the local gallery. Capture defaults to the main display without UI; use "
      "list_displays to choose a global-point rect. list_gallery returns capture IDs for get_capture previews and original paths. Annotations "
      "use normalized coordinates and render headlessly. Capture requires the matching user-launched Velmox app running with its Screen "
      "Recording permission; do not grant the harness permission. Nothing is uploaded by these tools.";

// Compact layout keeps a response on one line, which the protocol needs because a line feed ends
// the message.
static json::WriteOptions wire_form()
{
    return { .layout = json::Layout::Compact, .member_order = json::MemberOrder::ByName };
}

// Gives the same data twice, as readable text after the summary and as structuredContent, so
// clients that read just one of them lose nothing. A PNG follows as a base64 image item.
Value tool_result(std::string_view summary, Value structured, std::optional<std::string_view> png)
{
    // Has to be rendered before structured is moved into the result below.
    auto text = fmt::format("{}\n{}", summary, json::to_string(structured, { .layout = json::Layout::Pretty, .member_order = json::MemberOrder::ByName }));
    Array content { Object { { "type", "text" }, { "text", std::move(text) } } };
    if (png)
        content.push_back(Object { { "type", "image" }, { "data", json::encode_base64(*png) }, { "mimeType", "image/png" } });
    return Object { { "content", std::move(content) }, { "structuredContent", std::move(structured) } };
}

// The failure is an ordinary result with isError set, not a JSON-RPC error, so the message reaches
// the client as tool output.
Value tool_failure(std::string_view message)
{
    return Object { { "content", Array { Object { { "type", "text" }, { "text", message } } } }, { "isError", true } };
}

static Value result_response(Value id, Value result)
{
    return Object { { "id", std::move(id) }, { "jsonrpc", "2.0" }, { "result", std::move(result) } };
}

static Value error_response(Value id, std::int64_t code, std::string message)
{
    return Object { { "error", Object { { "code", code }, { "message", std::move(message) } } }, { "id", std::move(id) }, { "jsonrpc", "2.0" } };
}

static Value initialize_result()
{
    return Object {
        { "capabilities", Object { { "tools", Object { { "listChanged", false } } } } },
        { "instructions", instructions },
        { "protocolVersion", "2025-11-25" },
        { "serverInfo", Object { { "name", "velmox" }, { "version", velmox_core::update::current_application_build().version } } },
    };
}

// The names must match those in the catalogue; a tool listed there but absent here fails as
// unknown when called.
static Result<Value> run_velmox_tool(std::string_view name, Object const& arguments)
{
    if (name == "capture_still")
        return capture_still(arguments);
    if (name == "capture_video")
        return capture_video(arguments);
    if (name == "annotate_media")
        return annotate_media(arguments);
    if (name == "list_displays")
        return list_displays(arguments);
    if (name == "list_gallery")
        return gallery::list_gallery(arguments);
    if (name == "get_capture")
        return gallery::get_capture(arguments);
    return fail(fmt::format("unknown Velmox tool: {}", name));
}

// Missing params, params that are not an object and a name that is not text all collapse into one
// failure. Absent arguments count as an empty object, but an array or a string is refused.
static Value call_tool(Value const* params, ToolRunner run_tool)
{
    auto const* object = params ? params->as_object() : nullptr;
    auto const* name = object ? object->find("name") : nullptr;
    if (!name || !name->as_string())
        return tool_failure("tools/call requires a tool name");
    Object const none;
    auto const* arguments = object->find("arguments");
    if (arguments && !arguments->as_object())
        return tool_failure("tool arguments must be an object");
    auto result = run_tool(*name->as_string(), arguments ? *arguments->as_object() : none);
    if (!result)
        return tool_failure(result.error().message);
    return std::move(*result);
}

static Value answer(Value id, std::string_view method, Value const* params, ToolRunner tools)
{
    if (method == "initialize")
        return result_response(std::move(id), initialize_result());
    if (method == "ping")
        return result_response(std::move(id), Object {});
    // Answers with null and leaves the loop running; stopping is the work of "exit" in reply_to.
    if (method == "shutdown")
        return result_response(std::move(id), nullptr);
    if (method == "tools/list")
        return result_response(std::move(id), tool_list());
    if (method == "tools/call")
        return result_response(std::move(id), call_tool(params, tools));
    return error_response(std::move(id), -32601, fmt::format("method not found: {}", method));
}

// The wire form of a response, without its line feed.
static std::string response_text(Value const& response)
{
    std::string text;
    text.reserve(8192);
    json::write_value(text, response, wire_form());
    // Stored texts written by other programs may hold bytes that are not UTF-8; the client
    // must still get a line it can read.
    return velmox_core::text::to_utf8_lossy(text);
}

// The id is null because no request id can be taken from a line that did not parse or was dropped
// for its length.
static std::string parse_error(std::string_view description)
{
    return response_text(error_response(nullptr, -32700, fmt::format("invalid JSON: {}", description)));
}

// Blank lines, JSON that is not an object (a batch array included) and empty objects get no reply.
Reply reply_to(std::string_view line, ToolRunner tools)
{
    if (velmox_core::text::trim_white_space(line).empty())
        return {};
    auto parsed = json::parse(line);
    if (!parsed)
        return { parse_error(parsed.error().message) };
    auto const* request = parsed->as_object();
    if (!request || request->empty())
        return {};
    auto const* method = request->find("method");
    auto const* method_text = method ? method->as_string() : nullptr;
    // Tested before the id, so "exit" stops the server with or without one and is not answered.
    if (method_text && *method_text == "exit")
        return { std::nullopt, true };
    auto const* id = request->find("id");
    // A message without an id is a notification: it gets no reply, and a tools/call sent this way
    // does not run its tool. An id that is present but null does count as a request.
    if (!id)
        return {};
    if (!method_text)
        return { response_text(error_response(*id, -32600, "request has no method")) };
    return { response_text(answer(*id, *method_text, request->find("params"), tools)) };
}

namespace {

// One line of the input, without its line feed and a carriage return before it; or the
// news that it was longer than the cap, its bytes dropped.
struct Line {
    std::string text;
    bool too_long = false;
};

// Reads the input in large blocks and looks at each byte once: the search for a line feed
// resumes where the last one stopped, and taken lines are cut off the buffer only before the
// next read, so a long line or many short ones cost time in proportion to their size.
class Input {
public:
    Input(int fd, std::size_t max_line)
        : m_fd(fd)
        , m_max_line(max_line)
    {
    }

    // None at the end of the input.
    Result<std::optional<Line>> next_line()
    {
        // Each turn looks for a line feed in the bytes not yet searched, and reads more when there
        // is none.
        while (true) {
            if (auto const end = m_pending.find('\n', m_scanned); end != std::string::npos)
                return take(end, end + 1);
            m_scanned = m_pending.size();
            // The extra byte leaves room for a carriage return. With a cap of 10, 11 pending bytes
            // may still be a valid line ending in one, but 12 cannot be.
            if (m_skipping || m_pending.size() - m_start > m_max_line + 1) {
                // Past the cap even with a carriage return before its line feed: what is
                // left of the line is read and dropped.
                m_skipping = true;
                m_pending.clear();
                m_start = m_scanned = 0;
            }
            // A last line without a line feed is still handed out, and so is the news of one being
            // skipped. The next call then finds nothing pending and returns none.
            if (m_ended) {
                if (m_pending.size() == m_start && !m_skipping)
                    return std::optional<Line>();
                return take(m_pending.size(), m_pending.size());
            }
            TRY(read_more());
        }
    }

private:
    // end is where the line's text stops and next is where the following line starts; they differ
    // by the line feed, except at the end of the input.
    Result<std::optional<Line>> take(std::size_t end, std::size_t next)
    {
        std::string_view text(m_pending.data() + m_start, end - m_start);
        m_start = m_scanned = next;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // The exchange stands first so that the flag is cleared even when the line is reported as
        // too long; otherwise the following line would be dropped too. Returning here also spares
        // an overlong line the UTF-8 check.
        if (std::exchange(m_skipping, false) || text.size() > m_max_line)
            return std::optional<Line>(Line { {}, true });
        // The lossy conversion alters text just where it is not valid UTF-8, so any difference
        // means bad bytes. This failure ends serve.
        if (velmox_core::text::to_utf8_lossy(text) != text)
            return fail(Error { "could not read MCP request", { "stream did not contain valid UTF-8" } });
        return std::optional<Line>(Line { std::string(text), false });
    }

    Result<> read_more()
    {
        // Cuts off the lines already taken. Both positions move back by the same amount, so they
        // keep pointing at the same bytes.
        m_pending.erase(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
        auto const used = m_pending.size();
        m_pending.resize(used + block);
        while (true) {
            auto const got = ::read(m_fd, m_pending.data() + used, block);
            // A signal interrupted the read before any data arrived, so it is tried again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_pending.resize(used);
                return fail(platform::system_error("could not read MCP request", errno));
            }
            // Trims the unused part of the block. A read of 100 bytes leaves used + 100, and one
            // of 0 leaves the old contents and marks the end of the input.
            m_pending.resize(used + static_cast<std::size_t>(got));
            m_ended = got == 0;
            return {};
        }
    }

    static constexpr std::size_t block = 64 * 1024;
    int m_fd;
    std::size_t m_max_line;
    std::string m_pending;
    // Where the first untaken line begins, and how far it has been searched for a line feed.
    std::size_t m_start = 0;
    std::size_t m_scanned = 0;
    // The line being read is already over the cap.
    bool m_skipping = false;
    bool m_ended = false;
};

Result<> write_line(int fd, std::string line)
{
    line += '\n';
    if (auto const error = platform::write_all(fd, line))
        return fail(platform::system_error("could not write MCP response", *error));
    return {};
}

}

Result<> serve(int input_fd, int output_fd, std::size_t max_line)
{
    Input input(input_fd, max_line);
    // Built once, since the text depends on the cap alone, and copied for each overlong line.
    auto const too_long = parse_error(fmt::format("request line longer than {} bytes", max_line));
    while (true) {
        auto const line = TRY(input.next_line());
        if (!line)
            return {};
        // An overlong line costs the client one error response, and the loop goes on with the next
        // line.
        auto reply = line->too_long ? Reply { too_long } : reply_to(line->text, run_velmox_tool);
        if (reply.response)
            TRY(write_line(output_fd, std::move(*reply.response)));
        if (reply.stop)
            return {};
    }
}

Result<> serve()
{
    return serve(STDIN_FILENO, STDOUT_FILENO);
}

}
