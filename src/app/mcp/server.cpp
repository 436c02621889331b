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

static json::WriteOptions wire_form()
{
    return { .layout = json::Layout::Compact, .member_order = json::MemberOrder::ByName };
}

Value tool_result(std::string_view summary, Value structured, std::optional<std::string_view> png)
{
    auto text = fmt::format("{}\n{}", summary, json::to_string(structured, { .layout = json::Layout::Pretty, .member_order = json::MemberOrder::ByName }));
    Array content { Object { { "type", "text" }, { "text", std::move(text) } } };
    if (png)
        content.push_back(Object { { "type", "image" }, { "data", json::encode_base64(*png) }, { "mimeType", "image/png" } });
    return Object { { "content", std::move(content) }, { "structuredContent", std::move(structured) } };
}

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

static Result<Value> run_tool(std::string_view name, Object const& arguments)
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

static Value call_tool(Value const* params)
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

static Value answer(Value id, std::string_view method, Value const* params)
{
    if (method == "initialize")
        return result_response(std::move(id), initialize_result());
    if (method == "ping")
        return result_response(std::move(id), Object {});
    if (method == "shutdown")
        return result_response(std::move(id), nullptr);
    if (method == "tools/list")
        return result_response(std::move(id), tool_list());
    if (method == "tools/call")
        return result_response(std::move(id), call_tool(params));
    return error_response(std::move(id), -32601, fmt::format("method not found: {}", method));
}

namespace {

enum class Step { Continue, Stop };

// Responses go out through one buffer that is written out and emptied after each of them.
class Output {
public:
    explicit Output(int fd)
        : m_fd(fd)
    {
        m_buffer.reserve(8192);
    }

    Result<> write(Value const& response)
    {
        m_buffer.clear();
        json::write_value(m_buffer, response, wire_form());
        // Stored texts written by other programs may hold bytes that are not UTF-8; the
        // client must still get a line it can read.
        m_buffer = velmox_core::text::to_utf8_lossy(m_buffer);
        m_buffer += '\n';
        if (auto const error = platform::write_all(m_fd, m_buffer))
            return fail(platform::system_error("could not write MCP response", *error));
        return {};
    }

private:
    int m_fd;
    std::string m_buffer;
};

// Lines of the input, without their line feed and a carriage return before it.
class Input {
public:
    explicit Input(int fd)
        : m_fd(fd)
    {
    }

    // None at the end of the input.
    Result<std::optional<std::string>> next_line()
    {
        while (true) {
            if (auto const end = m_pending.find('\n'); end != std::string::npos) {
                auto line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return finished(std::move(line));
            }
            if (m_ended) {
                if (m_pending.empty())
                    return std::optional<std::string>();
                return finished(std::exchange(m_pending, {}));
            }
            char buffer[8192];
            auto const got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return fail(platform::system_error("could not read MCP request", errno));
            }
            if (got == 0)
                m_ended = true;
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    static Result<std::optional<std::string>> finished(std::string line)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (velmox_core::text::to_utf8_lossy(line) != line)
            return fail(Error { "could not read MCP request", { "stream did not contain valid UTF-8" } });
        return std::optional<std::string>(std::move(line));
    }

    int m_fd;
    std::string m_pending;
    bool m_ended = false;
};

}

static Result<Step> handle_line(std::string const& line, Output& output)
{
    if (velmox_core::text::trim_white_space(line).empty())
        return Step::Continue;
    auto parsed = json::parse(line);
    if (!parsed) {
        TRY(output.write(error_response(nullptr, -32700, fmt::format("invalid JSON: {}", parsed.error().message))));
        return Step::Continue;
    }
    auto const* request = parsed->as_object();
    if (!request || request->empty())
        return Step::Continue;
    auto const* method = request->find("method");
    auto const* method_text = method ? method->as_string() : nullptr;
    if (method_text && *method_text == "exit")
        return Step::Stop;
    auto const* id = request->find("id");
    if (!id)
        return Step::Continue;
    if (!method_text) {
        TRY(output.write(error_response(*id, -32600, "request has no method")));
        return Step::Continue;
    }
    TRY(output.write(answer(*id, *method_text, request->find("params"))));
    return Step::Continue;
}

Result<> serve(int input_fd, int output_fd)
{
    Input input(input_fd);
    Output output(output_fd);
    while (true) {
        auto const line = TRY(input.next_line());
        if (!line)
            return {};
        if (TRY(handle_line(*line, output)) == Step::Stop)
            return {};
    }
}

Result<> serve()
{
    return serve(STDIN_FILENO, STDOUT_FILENO);
}

}
