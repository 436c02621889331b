#pragma once

#include "core/json/value.hpp"
#include "core/video/settings.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The tools of the MCP server and what they share. Every tool takes the call's arguments
// object and gives a tool result, or a failure whose outermost message the client sees.
// All of it runs on the server's one thread.
namespace velmox::mcp {

namespace json = velmox_core::json;

// --- Results -------------------------------------------------------------------------------

// {"content": [summary + "\n" + pretty structured content, optional picture],
// "structuredContent": structured}, the picture as a base64 "image/png" item.
json::Value tool_result(std::string_view summary, json::Value structured, std::optional<std::string_view> png = std::nullopt);
// {"content": [{"type": "text", "text": message}], "isError": true}.
json::Value tool_failure(std::string_view message);

// --- Catalogue --------------------------------------------------------------------------------

json::Value tool_list();
json::Value annotation_schema();

// --- Arguments --------------------------------------------------------------------------------

// None when missing or null; "{name} must be a string" for another value.
Result<std::optional<std::string>> string_arg(json::Object const& arguments, std::string_view name);
// The default when missing or null; "{name} must be a boolean" for another value.
Result<bool> bool_arg(json::Object const& arguments, std::string_view name, bool fallback);
// The default when missing or null; "{name} must be a positive integer" for a negative or
// fractional number, "{name} must be an integer" for another value.
Result<std::uint64_t> integer_arg(json::Object const& arguments, std::string_view name, std::uint64_t fallback);
// The default when missing or null; "{name} must be a number" for another value.
Result<double> number_arg(json::Object const& arguments, std::string_view name, double fallback);

// The text as a path when it begins with "/", else joined to the working directory.
Result<std::filesystem::path> absolute_path(std::string const& text);

// The "annotations" member read and checked: "annotations do not match the tool schema",
// "at most 100 annotations may be rendered at once", or the first validation failure.
Result<std::vector<velmox_core::video::HeadlessAnnotation>> parse_annotations(json::Object const& arguments);

// "output_path" made absolute, or a new file in the save folder.
Result<std::filesystem::path> output_path_arg(json::Object const& arguments, std::string_view extension);
Result<std::filesystem::path> output_name(std::string_view extension);
// "output_path must use the .{extension} extension" unless the file name has it (ASCII case ignored).
Result<> check_output_extension(std::filesystem::path const& path, std::string_view extension);

// A private "velmox-mcp-{uuid}" directory in the temporary directory, removed when dropped.
class ScratchDir {
public:
    static Result<ScratchDir> create();
    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir();
    std::filesystem::path const& path() const { return m_path; }

private:
    explicit ScratchDir(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    std::filesystem::path m_path;
};

// "rect" checked by parse_rect, or the main display's bounds; written "x,y,w,h" in the
// shortest positional decimals.
Result<std::string> rect_arg(json::Object const& arguments);
std::string rect_text(double x, double y, double width, double height);

// The path as text for a result; a path that is not UTF-8 fails the call.
Result<std::string> path_text(std::filesystem::path const& path);

// Width and height from a PNG's header; `invalid` when it has none.
Result<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes, std::string_view invalid);

// Files a recording in the library (moved in) and gives its path there.
Result<std::filesystem::path> add_to_gallery(std::filesystem::path const& recording);
// Exports the recording to `output` with each annotation drawn over its time range.
Result<> render_media(std::filesystem::path const& source, std::filesystem::path const& output,
    std::span<velmox_core::video::HeadlessAnnotation const> annotations, ScratchDir const& scratch);
Result<json::Value> image_result(std::filesystem::path const& output, std::string_view label, std::size_t annotation_count);
Result<json::Value> video_result(std::filesystem::path const& output, std::string_view label, std::size_t annotation_count);

// --- Tools ------------------------------------------------------------------------------------

Result<json::Value> capture_still(json::Object const& arguments);
Result<json::Value> capture_video(json::Object const& arguments);
Result<json::Value> annotate_media(json::Object const& arguments);
Result<json::Value> list_displays(json::Object const& arguments);

namespace gallery {
json::Value tool_list();
Result<json::Value> list_gallery(json::Object const& arguments);
Result<json::Value> get_capture(json::Object const& arguments);
}

}
