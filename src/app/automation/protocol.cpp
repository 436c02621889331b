/*
 * Turns capture requests and answers into one-line JSON and back, moves those lines over a
 * connected socket, and builds the child's command line from a request. Outgoing messages pass
 * through an encoder, then send_message and send_all; incoming ones through read_capture_line,
 * parse_line and a decoder that fills the request or answer from a JSON record. Decoding a request
 * does not apply the limits on duration, frame rate or destination, so a received request has to
 * pass capture_arguments before it is carried out. No state is kept between calls, and the socket
 * stays the caller's to close.
 */
#include "app/automation/protocol.hpp"

#include "app/agent/bundle.hpp"
#include "app/application/process.hpp"
#include "app/cli/rect.hpp"
#include "core/config/directories.hpp"
#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "platform/digest.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/core.h>
#include <sys/socket.h>

namespace velmox::automation {

namespace json = velmox_core::json;

// "kind" is absent because decode_request takes it out before the rest is matched. Names outside
// these lists are refused, so a new request member has to be added here, in encode_capture_request
// and in read_variant together.
static constexpr std::string_view still_fields[] = { "rect", "include_cursor", "output" };
static constexpr std::string_view video_fields[] = { "rect", "duration_seconds", "fps", "include_cursor", "capture_audio", "output" };
static constexpr std::string_view response_fields[] = { "error" };

enum class Kind { Still, Video };
// These strings must stay equal to the ones encode_capture_request writes for "kind".
static constexpr json::Variant<Kind> kinds[] = { { "still", Kind::Still }, { "video", Kind::Video } };

std::string const& CaptureRequest::output() const
{
    // Both alternatives have an output member, so one generic lambda serves them. The spelled-out
    // reference return type matters: a deduced one would copy the string and leave the caller with
    // a dangling reference. The result lives as long as the request.
    return std::visit([](auto const& request) -> std::string const& { return request.output; }, variant);
}

std::string capture_socket_id(std::string_view executable)
{
    auto const digest = velmox::platform::sha256(executable);
    // Twelve bytes are 96 bits, exactly 16 characters of 6 bits each with nothing to pad. The
    // socket's file name is then 8 + 16 + 5 = 29 bytes long, which counts against the length limit
    // of a socket address.
    return json::encode_base64url(std::span<std::uint8_t const>(digest.data(), 12));
}

Result<std::filesystem::path> capture_socket_path_for(std::filesystem::path const& executable)
{
    // Tested before the support directory is looked up, so outside a bundle this is the failure
    // reported even when HOME is not set.
    if (!agent::is_inside_app_bundle(executable))
        return fail("MCP capture requires the installed Velmox app executable so it can use that app's Screen Recording permission");
    auto const id = capture_socket_id(executable.native());
    auto const directory = TRY(velmox_core::config::app_support_dir());
    return directory / fmt::format("capture-{}.sock", id);
}

Result<std::filesystem::path> capture_socket_path()
{
    auto const executable = TRY(application::executable_path());
    return capture_socket_path_for(executable);
}

static bool is_utf8(std::string_view text)
{
    // A lossy conversion alters text only where it is malformed, so an unchanged result means the
    // input was valid.
    return velmox_core::text::to_utf8_lossy(text) == text;
}

// The last component, where trailing "/" and "." components are not components.
static std::string_view file_name(std::string_view path)
{
    // Each round looks at the text after the last slash and cuts it off if it is not a component.
    // "/tmp/a.png/./" gives "", then ".", then "a.png".
    while (!path.empty()) {
        auto const slash = path.rfind('/');
        auto const component = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
        if (!component.empty() && component != ".")
            return component;
        // Without this exit a lone "." would loop forever, since cutting at npos leaves the path
        // as it was.
        if (slash == std::string_view::npos)
            return {};
        path = path.substr(0, slash);
    }
    return {};
}

// `wanted` must be in lower case, since only the path's side is folded. A relative path does not
// match, whatever its extension.
static bool has_extension(std::string_view path, std::string_view wanted)
{
    if (!path.starts_with('/'))
        return false;
    auto const name = file_name(path);
    if (name.empty() || name == "..")
        return false;
    auto const dot = name.rfind('.');
    // A leading dot marks a hidden file and not an extension, so "/tmp/.png" is refused, while
    // "/tmp/a.b.png" is split at its last dot and gives "png".
    if (dot == std::string_view::npos || dot == 0)
        return false;
    auto const extension = name.substr(dot + 1);
    if (extension.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
        auto c = extension[i];
        // Folds ASCII letters only, whatever the locale, so "PNG" matches "png".
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i])
            return false;
    }
    return true;
}

static Result<> check_destination(std::string_view output, std::string_view extension)
{
    // The path's form is tested before its encoding, so a path that breaks both rules is reported
    // for its form.
    if (!has_extension(output, extension))
        return fail(fmt::format("capture destination must be an absolute .{} path", extension));
    if (!is_utf8(output))
        return fail("capture destination must be valid UTF-8");
    return {};
}

std::string positional_decimal(double number)
{
    // Enough for the smallest subnormal written out in full.
    std::array<char, 400> buffer {};
    // Without a precision to_chars picks the shortest digits that read back the same, and the
    // fixed format rules out an exponent: 0.00001 gives "0.00001", not "1e-05". It writes no
    // terminating zero, so the string has to end at result.ptr.
    auto const result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

Result<std::vector<std::string>> capture_arguments(CaptureRequest const& request)
{
    auto const& rect_text = std::visit([](auto const& r) -> std::string const& { return r.rect; }, request.variant);
    // Parsed only to be checked; the child is given the original text.
    auto const rect = TRY(cli::parse_rect(rect_text));
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return fail("rect components must be finite numbers");

    if (auto const* still = std::get_if<CaptureRequest::Still>(&request.variant)) {
        TRY(check_destination(still->output, "png"));
        // With the cursor this becomes: shot --no-annotate --cursor --rect 0,0,800,600 --out
        // /tmp/a.png.
        std::vector<std::string> arguments { "shot", "--no-annotate" };
        if (still->include_cursor)
            arguments.emplace_back("--cursor");
        arguments.insert(arguments.end(), { "--rect", still->rect, "--out", still->output });
        return arguments;
    }
    auto const& video = std::get<CaptureRequest::Video>(request.variant);
    TRY(check_destination(video.output, "mp4"));
    // NaN has to be caught by isfinite, because both comparisons are false for it. Exactly 3600 is
    // accepted.
    if (!std::isfinite(video.duration_seconds) || video.duration_seconds <= 0 || video.duration_seconds > 3600)
        return fail("duration_seconds must be greater than zero and at most 3600");
    if (video.fps < 1 || video.fps > 120)
        return fail("fps must be between 1 and 120");
    // Half a second at 30 frames, with cursor and without audio, becomes: record --no-clipboard
    // --duration 0.5 --fps 30 --rect 0,0,800,600 --out /tmp/a.mp4.
    std::vector<std::string> arguments { "record", "--no-clipboard", "--duration", positional_decimal(video.duration_seconds), "--fps",
        std::to_string(video.fps) };
    // The reverse of the still case: there a flag asks for the cursor, here a flag declines it.
    if (!video.include_cursor)
        arguments.emplace_back("--no-cursor");
    if (video.capture_audio)
        arguments.emplace_back("--audio");
    arguments.insert(arguments.end(), { "--rect", video.rect, "--out", video.output });
    return arguments;
}

// Expects a duration that capture_arguments has accepted or would accept. It does not check this
// itself, and converting NaN or a huge double to an integer is undefined.
std::chrono::microseconds client_receive_timeout(CaptureRequest const& request)
{
    using namespace std::chrono_literals;
    auto const* video = std::get_if<CaptureRequest::Video>(&request.variant);
    if (!video)
        return 120s;
    // Validation keeps the duration within an hour; the floor keeps the fraction to the microsecond.
    auto const micros = static_cast<std::int64_t>(std::floor(video->duration_seconds * 1e6));
    // A video of 2.5 s gives 2,500,000 + 120,000,000 = 122,500,000 microseconds.
    return std::chrono::microseconds(micros) + 120s;
}

Result<std::string> encode_capture_request(CaptureRequest const& request)
{
    // JSON text is Unicode, so a path of other bytes could not reach the peer unchanged.
    if (!is_utf8(request.output()))
        return fail("path contains invalid UTF-8 characters");
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    if (auto const* still = std::get_if<CaptureRequest::Still>(&request.variant)) {
        // Written first here, though decode_request finds it anywhere in an object.
        writer.member("kind", "still");
        writer.member("rect", still->rect);
        writer.member("include_cursor", still->include_cursor);
        writer.member("output", still->output);
    } else {
        auto const& video = std::get<CaptureRequest::Video>(request.variant);
        writer.member("kind", "video");
        writer.member("rect", video.rect);
        writer.member("duration_seconds", video.duration_seconds);
        writer.member("fps", video.fps);
        writer.member("include_cursor", video.include_cursor);
        writer.member("capture_audio", video.capture_audio);
        writer.member("output", video.output);
    }
    writer.end_object();
    return text;
}

std::string encode_capture_response(CaptureResponse const& response)
{
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.member("error", response.error);
    writer.end_object();
    return text;
}

static Result<> send_all(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an EPIPE error; without it SIGPIPE would by default end the whole process.
        auto const sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            // An interrupted call has sent nothing, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        // Going on after a zero would repeat the same call without progress.
        if (sent == 0)
            return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

static Result<> send_message(int socket, std::string_view text)
{
    // Tested before the first byte goes out, so an oversized message leaves no partial line on the
    // connection.
    if (text.size() > max_message_bytes)
        return fail("capture message is too large");
    TRY(send_all(socket, text));
    // Marks the end of the message for read_capture_line. JSON strings cannot hold a raw newline
    // and the text is compact, so none comes earlier.
    return send_all(socket, "\n");
}

Result<> write_capture_request(int socket, CaptureRequest const& request)
{
    auto const text = TRY(encode_capture_request(request));
    return send_message(socket, text);
}

Result<> write_capture_response(int socket, CaptureResponse const& response)
{
    return send_message(socket, encode_capture_response(response));
}

Result<std::string> read_capture_line(int socket)
{
    // One byte more than the longest valid line of 65536 bytes, so an overlong line shows by its
    // size instead of being cut to a valid one.
    constexpr std::size_t limit = max_message_bytes + 2;
    std::string line;
    char buffer[8192];
    // Chunks are cut after their newline, so testing the last byte is enough to find it.
    while (line.size() < limit && (line.empty() || line.back() != '\n')) {
        // Keeps the line from growing past the limit: after eight full reads it holds 65536 bytes
        // and the ninth asks for just 1.
        auto const wanted = std::min(sizeof buffer, limit - line.size());
        auto const got = ::recv(socket, buffer, wanted, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        // The peer closed its end. Whatever came before stays in `line` and is refused below for
        // its missing newline.
        if (got == 0)
            break;
        std::string_view const chunk(buffer, static_cast<std::size_t>(got));
        // Whatever follows the newline belongs to no message.
        auto const newline = chunk.find('\n');
        line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
    }
    // The empty test comes first because back() needs at least one byte.
    if (line.empty() || line.size() > max_message_bytes + 1 || line.back() != '\n')
        return fail("invalid or oversized capture message");
    return line;
}

// Applied once on either path: parse_line wraps its own syntax errors, and the two public parsers
// wrap only what their decoders return.
static Error invalid_message(Error decoder)
{
    return std::move(decoder).context("invalid capture message");
}

static Result<json::Value> parse_line(std::string_view line)
{
    // Repeated members are kept so that a second "kind" reaches decode_request, which reports
    // where it stands.
    auto value = json::parse(line, { .duplicates = json::Duplicates::Keep });
    if (!value)
        return fail(invalid_message(std::move(value).error()));
    return std::move(*value);
}

// The first member that is missing or of the wrong type ends the decoding and is the one reported,
// so the order of the reads decides the message.
static Result<CaptureRequest> read_variant(Kind kind, json::Record const& record)
{
    if (kind == Kind::Still) {
        auto rect = TRY(record.string("rect"));
        auto include_cursor = TRY(record.boolean("include_cursor"));
        auto output = TRY(record.string("output", "path string"));
        return CaptureRequest { CaptureRequest::Still { std::move(rect), include_cursor, std::move(output) } };
    }
    auto rect = TRY(record.string("rect"));
    auto duration = TRY(record.f64("duration_seconds"));
    auto fps = TRY(record.integer<std::uint32_t>("fps"));
    auto include_cursor = TRY(record.boolean("include_cursor"));
    auto capture_audio = TRY(record.boolean("capture_audio"));
    auto output = TRY(record.string("output", "path string"));
    return CaptureRequest { CaptureRequest::Video { std::move(rect), duration, fps, include_cursor, capture_audio, std::move(output) } };
}

// The members after the kind, matched to the chosen variant. They are read once the whole
// object is known, so their failures carry no position.
static Result<CaptureRequest> read_members(Kind kind, json::Value const& members)
{
    auto const still = kind == Kind::Still;
    // The two name lists are arrays of different lengths, so each is turned into a span to give
    // the conditional one type.
    json::RecordShape const shape {
        .expecting = still ? "struct variant CaptureRequest::Still" : "struct variant CaptureRequest::Video",
        .fields = still ? std::span<std::string_view const>(still_fields) : std::span<std::string_view const>(video_fields),
        .unknown_fields = json::UnknownFields::Refuse,
        .array_form = json::ArrayForm::Accept,
        .positions = json::Positions::Omit,
    };
    auto const record = TRY(json::Record::read(members, shape));
    return read_variant(kind, record);
}

static Result<CaptureRequest> decode_request(json::Value const& value)
{
    // The array form holds the kind first and the variant's members after it: ["still", "0,0,8,6",
    // false, "/tmp/a.png"] leaves the last three for read_members.
    if (auto const* array = value.as_array()) {
        if (array->empty())
            return fail(json::at_position(json::missing_field("kind"), value.position()));
        auto const kind = TRY(json::read_variant<Kind>(array->front(), kinds));
        json::Value const rest(json::Array(array->begin() + 1, array->end()));
        return read_members(kind, rest);
    }
    auto const* object = value.as_object();
    if (!object)
        return fail(json::at_position(json::invalid_type(value, "internally tagged enum CaptureRequest"), value.position()));
    std::optional<Kind> kind;
    json::Object members;
    // The kind may stand anywhere in the object, so the other members are collected in their order
    // until it is known.
    for (auto const& member : *object) {
        if (member.name != "kind") {
            members.push_back(member);
            continue;
        }
        // A second "kind" is refused even when it repeats the first value.
        if (kind)
            return fail(json::at_position(json::duplicate_field("kind"), member.name_position));
        kind = TRY(json::read_variant<Kind>(member.value, kinds));
    }
    if (!kind)
        return fail(json::at_position(json::missing_field("kind"), value.position()));
    return read_members(*kind, json::Value(std::move(members)));
}

Result<CaptureRequest> parse_capture_request(std::string_view line)
{
    auto const value = TRY(parse_line(line));
    auto request = decode_request(value);
    if (!request)
        return fail(invalid_message(std::move(request).error()));
    return request;
}

static Result<CaptureResponse> decode_response(json::Value const& value)
{
    // An answer in array form has to hold just the error, so [] and two elements are both refused
    // here. Objects pass on to the record.
    if (auto const* array = value.as_array(); array && array->size() != 1)
        return fail(json::located(json::invalid_length(array->size(), "struct CaptureResponse with 1 element"), value));
    json::RecordShape const shape {
        .expecting = "struct CaptureResponse",
        .fields = response_fields,
        .unknown_fields = json::UnknownFields::Refuse,
        .array_form = json::ArrayForm::Accept,
    };
    auto const record = TRY(json::Record::read(value, shape));
    auto error = TRY(record.optional_string("error"));
    return CaptureResponse { std::move(error) };
}

Result<CaptureResponse> parse_capture_response(std::string_view line)
{
    auto const value = TRY(parse_line(line));
    auto response = decode_response(value);
    if (!response)
        return fail(invalid_message(std::move(response).error()));
    return response;
}

Result<CaptureResponse> read_capture_response(int socket)
{
    // A failed read is returned as it is, without the "invalid capture message" context that
    // decoding failures get.
    auto const line = TRY(read_capture_line(socket));
    return parse_capture_response(line);
}

}
