/*
 * Turns the JSON arguments of a tool call into typed values and supplies the output paths and
 * scratch directories the tools work with. The readers for single values share member, which
 * treats null as absent; they then answer with a fallback or an empty optional, and a value of the
 * wrong type is an error naming the argument. An output path is made absolute by output_path_arg,
 * but its extension is tested only when the tool goes on to call check_output_extension. A
 * ScratchDir owns its directory and removes it when destroyed.
 */
#include "app/automation/protocol.hpp"
#include "app/cli/rect.hpp"
#include "app/delivery/delivery.hpp"
#include "app/mcp/tools.hpp"
#include "core/config/file_io.hpp"
#include "core/display.hpp"
#include "core/json/record.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmox::mcp {

// Gives a null pointer both for a missing name and for a JSON null, so a client may send null for
// an argument it leaves out. The pointer refers into `arguments`, which must outlive it.
static json::Value const* member(json::Object const& arguments, std::string_view name)
{
    auto const* value = arguments.find(name);
    return value && !value->is_null() ? value : nullptr;
}

// An absent argument is a success with an empty optional, so the caller decides whether it is
// required: annotate_media fails without input_path, while output_path_arg makes up a name.
Result<std::optional<std::string>> string_arg(json::Object const& arguments, std::string_view name)
{
    auto const* value = member(arguments, name);
    if (!value)
        return std::optional<std::string>();
    if (auto const* text = value->as_string())
        return std::optional<std::string>(*text);
    return fail(fmt::format("{} must be a string", name));
}

Result<bool> bool_arg(json::Object const& arguments, std::string_view name, bool fallback)
{
    auto const* value = member(arguments, name);
    if (!value)
        return fallback;
    if (auto const* flag = value->as_bool())
        return *flag;
    return fail(fmt::format("{} must be a boolean", name));
}

// Checks the type only; limits are the caller's to test, as capture_video does for fps.
Result<std::uint64_t> integer_arg(json::Object const& arguments, std::string_view name, std::uint64_t fallback)
{
    auto const* value = member(arguments, name);
    if (!value)
        return fallback;
    if (auto const* number = value->as_unsigned())
        return *number;
    // Numbers such as -1 or 1.5 get a message of their own, apart from values that are not numbers
    // at all.
    if (value->is_number())
        return fail(fmt::format("{} must be a positive integer", name));
    return fail(fmt::format("{} must be an integer", name));
}

Result<double> number_arg(json::Object const& arguments, std::string_view name, double fallback)
{
    auto const* value = member(arguments, name);
    if (!value)
        return fallback;
    if (auto const number = value->to_double())
        return *number;
    return fail(fmt::format("{} must be a number", name));
}

// Only joins: "..", "." and links stay in the path, and the file need not exist. Relative text
// counts from this process's working directory, which may not be the client's.
Result<std::filesystem::path> absolute_path(std::string const& text)
{
    if (text.starts_with('/'))
        return std::filesystem::path(text);
    std::error_code error;
    auto const working = std::filesystem::current_path(error);
    if (error)
        return fail(error.message());
    return working / text;
}

// The names read_headless_annotation asks for; a field added there belongs here too.
static constexpr std::string_view annotation_fields[] = { "kind", "x", "y", "x2", "y2", "width", "height", "text", "number", "color",
    "stroke_width", "font_size", "start_seconds", "end_seconds" };

// Checks shape and types alone: kind, x and y are required and the rest may be absent. Whether the
// values make sense is left to validate().
static Result<velmox_core::video::HeadlessAnnotation> read_headless_annotation(json::Value const& element)
{
    auto const record = TRY(json::Record::read(element, { "struct HeadlessAnnotation", annotation_fields, json::UnknownFields::Skip,
                                                            json::ArrayForm::Refuse, json::Positions::Omit }));
    velmox_core::video::HeadlessAnnotation annotation;
    annotation.kind = TRY(record.string("kind"));
    annotation.x = TRY(record.f64("x"));
    annotation.y = TRY(record.f64("y"));
    annotation.x2 = TRY(record.optional_f64("x2"));
    annotation.y2 = TRY(record.optional_f64("y2"));
    annotation.width = TRY(record.optional_f64("width"));
    annotation.height = TRY(record.optional_f64("height"));
    annotation.text = TRY(record.optional_string("text"));
    annotation.number = TRY(record.optional_integer<std::uint32_t>("number"));
    annotation.color = TRY(record.optional_string("color"));
    annotation.stroke_width = TRY(record.optional_f64("stroke_width"));
    annotation.font_size = TRY(record.optional_f64("font_size"));
    annotation.start_seconds = TRY(record.optional_f64("start_seconds"));
    annotation.end_seconds = TRY(record.optional_f64("end_seconds"));
    return annotation;
}

Result<std::vector<velmox_core::video::HeadlessAnnotation>> parse_annotations(json::Object const& arguments)
{
    std::vector<velmox_core::video::HeadlessAnnotation> annotations;
    // Looked up directly and not through member, so a null here is not taken as absent but refused
    // as something other than an array.
    auto const* value = arguments.find("annotations");
    if (!value)
        return annotations;
    auto const* elements = value->as_array();
    if (!elements)
        return fail(Error { "annotations do not match the tool schema", { json::invalid_type(*value, "a sequence") } });
    for (auto const& element : *elements) {
        auto annotation = read_headless_annotation(element);
        if (!annotation)
            return fail("annotations do not match the tool schema", std::move(annotation).error());
        annotations.push_back(std::move(*annotation));
    }
    if (annotations.size() > 100)
        return fail("at most 100 annotations may be rendered at once");
    // Runs once the whole list has been read, so a malformed third element is reported before a
    // bad value in the first. The limit comes before it as well: 100 annotations pass, 101 fail.
    for (auto const& annotation : annotations)
        TRY(annotation.validate());
    return annotations;
}

// Creates the folder as well, so the name can be written to at once. The file itself is not
// created.
Result<std::filesystem::path> output_name(std::string_view extension)
{
    auto const folder = TRY(delivery::screenshot_directory());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(Error { fmt::format("could not create {}", folder.string()), { error.message() } });
    auto const now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    // The format fills 17 characters for a four-digit year, plus the terminating null.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    // The stamp is only as fine as a second; eight digits of a random id keep apart two outputs
    // named within the same one.
    auto const id = velmox_core::config::random_uuid_hex();
    return folder / fmt::format("agent-{}-{}.{}", stamp, id.substr(0, 8), extension);
}

// The folder of a path the caller gives is not created here, unlike that of a generated name.
Result<std::filesystem::path> output_path_arg(json::Object const& arguments, std::string_view extension)
{
    auto const text = TRY(string_arg(arguments, "output_path"));
    if (!text)
        return output_name(extension);
    return absolute_path(*text);
}

// Lowers the case of the path's extension only, so `extension` must be passed in lower case:
// Shot.PNG matches "png". Names without an extension, such as "shot", ".png" or the empty name of
// a path ending in a slash, are refused.
Result<> check_output_extension(std::filesystem::path const& path, std::string_view extension)
{
    auto const name = path.filename().native();
    auto const dot = name.rfind('.');
    auto const found = dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(name).substr(dot + 1);
    auto const same = found.size() == extension.size() && std::equal(found.begin(), found.end(), extension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
    if (!same)
        return fail(fmt::format("output_path must use the .{} extension", extension));
    return {};
}

static std::filesystem::path temporary_directory()
{
    // An empty TMPDIR counts as unset. A value that is set is not tested here; if it names no
    // usable directory, the mkdir in ScratchDir::create fails.
    if (auto const* directory = std::getenv("TMPDIR"); directory && *directory)
        return directory;
    std::error_code error;
    auto directory = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : directory;
}

// mkdir fails if the path already exists, so the directory is a new one and its later removal
// takes nothing that was there before.
Result<ScratchDir> ScratchDir::create()
{
    auto path = temporary_directory() / fmt::format("velmox-mcp-{}", velmox_core::config::random_uuid_hex());
    // Private: it holds what the screen showed, in a directory other users may list.
    if (::mkdir(path.c_str(), 0700) != 0)
        return fail(platform::system_error(fmt::format("could not create {}", path.string()), errno));
    return ScratchDir(std::move(path));
}

// Empties the source, which is how the destructor knows a moved-from object. Without that, the
// temporary in create() would delete the directory as soon as it was returned.
ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

ScratchDir::~ScratchDir()
{
    if (m_path.empty())
        return;
    // Uses the overload that reports through an error code, because an exception must not leave a
    // destructor; a failure is only logged.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (error)
        log::warn("velmox::mcp", "could not remove MCP scratch directory {}: {}", m_path.string(), error.message());
}

// The order x, y, width, height is the one the capture request's text takes.
std::string rect_text(double x, double y, double width, double height)
{
    using automation::positional_decimal;
    return fmt::format("{},{},{},{}", positional_decimal(x), positional_decimal(y), positional_decimal(width), positional_decimal(height));
}

// Gives the rectangle as text even when it came as text: parsing and writing it again puts the
// client's form and the default in one notation.
Result<std::string> rect_arg(json::Object const& arguments)
{
    auto const* value = member(arguments, "rect");
    velmox_core::display::Rect rect;
    if (!value) {
        auto const displays = velmox_core::display::active_displays();
        if (displays.empty())
            return fail("X11 reported no active displays");
        // Without a rect the capture covers the first display in the list, at that display's own
        // position.
        auto const& main = displays.front();
        rect = { main.x, main.y, main.width, main.height };
    } else if (auto const* text = value->as_string()) {
        rect = TRY(cli::parse_rect(*text));
    } else {
        return fail("rect must be a string");
    }
    // Applies to both sources, since infinity and NaN have no decimal form to send.
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return fail("rect components must be finite numbers");
    return rect_text(rect.x, rect.y, rect.width, rect.height);
}

}
