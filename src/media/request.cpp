/*
 * Turns the JSON text of a request into the matching request case. decode_request parses the text,
 * reads the operation's name, finds that operation's decoder in a table and runs it over the same
 * JSON value. The decoders of whole requests are put together from smaller ones for nested
 * objects, which the list and object helpers take as function pointers. The first failure ends the
 * decoding and travels up through TRY to decode_request, which turns it into a MediaError. Calls
 * share nothing but constant tables.
 */
#include "media/request.hpp"

#include "core/json/parse.hpp"
#include "core/json/record.hpp"

#include <algorithm>

namespace velmox_media {

namespace json = velmox_core::json;
using velmox::Result;

namespace {

// Each decoder reads one object of the request by its documented members; members
// it does not know are skipped.
template<typename T>
using Decoder = Result<T> (*)(json::Value const&);

template<typename T>
Result<std::vector<T>> list(json::Array const& values, Decoder<T> decode)
{
    // One element that fails to decode fails the whole list; no partial list is returned.
    std::vector<T> decoded;
    decoded.reserve(values.size());
    for (auto const& value : values) {
        auto element = TRY(decode(value));
        decoded.push_back(std::move(element));
    }
    return decoded;
}

template<typename T>
Result<std::vector<T>> required_list(json::Record const& record, std::string_view name, Decoder<T> decode)
{
    auto const* values = TRY(record.array(name));
    return list(*values, decode);
}

template<typename T>
Result<std::optional<T>> optional_object(json::Record const& record, std::string_view name, Decoder<T> decode)
{
    // A missing member and an explicit null both give an empty optional. Any other value must
    // decode, so a malformed object is an error and is not treated as absent.
    auto const* value = record.field(name);
    if (!value || value->is_null())
        return std::optional<T>();
    return TRY(decode(*value));
}

template<typename T>
Result<T> required_object(json::Record const& record, std::string_view name, Decoder<T> decode)
{
    auto const* value = TRY(record.required(name));
    return decode(*value);
}

Result<std::filesystem::path> path(json::Record const& record, std::string_view name)
{
    auto text = TRY(record.string(name));
    // The text is kept as written; a relative destination is made absolute only when output_path
    // sees it.
    return std::filesystem::path(std::move(text));
}

// Reads an array of any length, the empty one included. Callers that need a certain count check
// the size themselves, while an element that is not a number fails the request.
Result<std::vector<double>> numbers(json::Value const& value)
{
    auto const* array = TRY(json::read_array(value));
    std::vector<double> numbers;
    for (auto const& element : *array) {
        auto number = TRY(json::read_f64(element));
        numbers.push_back(number);
    }
    return numbers;
}

Result<RangeSpec> range(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "start", "end" };
    auto record = TRY(json::Record::read(value, { "struct RangeSpec", fields }));
    RangeSpec spec;
    spec.start = TRY(record.f64("start"));
    spec.end = TRY(record.f64("end"));
    return spec;
}

// Serves for camera targets as well as crops. camera_motion passes it where a decoder of
// CameraTarget is expected, which compiles only while CameraTarget and CropSpec are the same type.
// Giving one of them members of its own calls for a second decoder.
Result<CropSpec> rectangle(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "x", "y", "width", "height" };
    auto record = TRY(json::Record::read(value, { "struct CropSpec", fields }));
    CropSpec crop;
    crop.x = TRY(record.f64("x"));
    crop.y = TRY(record.f64("y"));
    crop.width = TRY(record.f64("width"));
    crop.height = TRY(record.f64("height"));
    return crop;
}

Result<FileOverlay> file_overlay(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "png", "start", "end" };
    auto record = TRY(json::Record::read(value, { "struct FileOverlay", fields }));
    FileOverlay overlay;
    overlay.png = TRY(path(record, "png"));
    overlay.start = TRY(record.f64("start"));
    overlay.end = TRY(record.f64("end"));
    return overlay;
}

Result<MotionOverlay> motion_overlay(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "png", "path", "span" };
    auto record = TRY(json::Record::read(value, { "struct MotionOverlay", fields }));
    MotionOverlay overlay;
    overlay.png = TRY(path(record, "png"));
    for (auto const& point : *TRY(record.array("path"))) {
        auto coordinates = TRY(numbers(point));
        // A point needs three numbers. [0, 10] is dropped without an error, and [0, 10, 20, 5] is
        // kept as 0, 10, 20, so the path can end up shorter than the array, or empty.
        if (coordinates.size() >= 3)
            overlay.path.push_back({ coordinates[0], coordinates[1], coordinates[2] });
    }
    if (auto const* span = record.field("span"); span && !span->is_null()) {
        auto bounds = TRY(numbers(*span));
        // [2, 5] becomes the range from 2 to 5, and further numbers are ignored. With fewer than
        // two the span stays unset, just as when it is missing or null.
        if (bounds.size() >= 2)
            overlay.span = RangeSpec { bounds[0], bounds[1] };
    }
    return overlay;
}

Result<EffectOverlay> effect_overlay(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "png", "start", "end", "kind", "crop" };
    auto record = TRY(json::Record::read(value, { "struct EffectOverlay", fields }));
    EffectOverlay overlay;
    overlay.png = TRY(path(record, "png"));
    overlay.start = TRY(record.f64("start"));
    overlay.end = TRY(record.f64("end"));
    // The kind stays plain text here, so an unfamiliar one passes the decoding and is left to the
    // code that draws the effect.
    overlay.kind = TRY(record.string("kind"));
    overlay.crop = TRY(optional_object<CropSpec>(record, "crop", rectangle));
    return overlay;
}

Result<CameraMotion> camera_motion(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "kind", "crops", "target", "speed", "crash", "shake", "acceleration", "width", "height" };
    auto record = TRY(json::Record::read(value, { "struct CameraMotion", fields }));
    CameraMotion motion;
    motion.kind = TRY(record.string("kind"));
    // Without this member the list stays empty. When it is there, each of its rectangles has to
    // decode.
    if (auto const* crops = TRY(record.optional_array("crops")))
        motion.crops = TRY(list<CameraTarget>(*crops, rectangle));
    motion.target = TRY(optional_object<CameraTarget>(record, "target", rectangle));
    motion.speed = TRY(record.f64("speed"));
    // Crash and shake may be left out and then count as 0, whereas kind, speed, width and height
    // have no default and fail the request when missing.
    motion.crash = TRY(record.optional_f64("crash")).value_or(0);
    motion.shake = TRY(record.optional_f64("shake")).value_or(0);
    // Zero and negative values leave the acceleration unset, so code that finds one set can rely
    // on its being above zero. A value of the wrong type is still an error.
    if (auto acceleration = TRY(record.optional_f64("acceleration")); acceleration && *acceleration > 0)
        motion.acceleration = acceleration;
    motion.width = TRY(record.integer<std::uint32_t>("width"));
    motion.height = TRY(record.integer<std::uint32_t>("height"));
    return motion;
}

Result<FiltersSpec> filters(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "speed", "grayscale", "brightness", "contrast", "saturation" };
    auto record = TRY(json::Record::read(value, { "struct FiltersSpec", fields }));
    FiltersSpec spec;
    // None of the five members has a default: a request that wants no filtering still has to spell
    // out its values.
    spec.speed = TRY(record.f64("speed"));
    spec.grayscale = TRY(record.boolean("grayscale"));
    spec.brightness = TRY(record.f64("brightness"));
    spec.contrast = TRY(record.f64("contrast"));
    spec.saturation = TRY(record.f64("saturation"));
    return spec;
}

Result<LoopSpec> loop(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "mode", "count" };
    auto record = TRY(json::Record::read(value, { "struct LoopSpec", fields }));
    auto mode = TRY(record.string("mode"));
    auto count = TRY(record.optional_integer<std::int64_t>("count"));
    // Once is the starting value and also the answer to a mode that matches none of the names
    // below, so a misspelt mode plays once and is not refused. The count is read whatever the
    // mode: "times" without one gives Times with 1, and "forever" with 3 gives Forever with the 3
    // still in place.
    LoopSpec spec { LoopMode::Once, count.value_or(1) };
    if (mode == "forever")
        spec.mode = LoopMode::Forever;
    else if (mode == "times")
        spec.mode = LoopMode::Times;
    else if (mode == "ping_pong")
        spec.mode = LoopMode::PingPong;
    return spec;
}

Result<GifSpec> gif(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "fps", "width" };
    auto record = TRY(json::Record::read(value, { "struct GifSpec", fields }));
    auto fps = TRY(record.integer<std::int64_t>("fps"));
    auto width = TRY(record.optional_integer<std::int64_t>("width"));
    // Raises the rate to at least 1: 0 and -5 both become 1, while 24 stays 24. That way later
    // code never meets a rate of zero or below from a decoded request. A missing width stays unset
    // and gets no default here.
    return GifSpec { std::max<std::int64_t>(fps, 1), width };
}

Result<ExportSpec> export_spec(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "format", "trim", "cuts", "overlays", "motion", "effects", "camera_motion", "filters", "looping", "gif" };
    auto record = TRY(json::Record::read(value, { "struct ExportSpec", fields }));
    ExportSpec spec;
    // Only the exact text "gif" selects a GIF; any other string, "GIF" included, means an MPEG-4
    // export. route() relies on this choice to tell the two exports apart.
    spec.format = TRY(record.string("format")) == "gif" ? ExportFormat::Gif : ExportFormat::Mp4;
    spec.trim = TRY(optional_object<RangeSpec>(record, "trim", range));
    // The four lists must be present even when there is nothing in them, so "no cuts" is written
    // as an empty array. Trim and camera motion, by contrast, may be missing or null.
    spec.cuts = TRY(required_list<RangeSpec>(record, "cuts", range));
    spec.overlays = TRY(required_list<FileOverlay>(record, "overlays", file_overlay));
    spec.motion = TRY(required_list<MotionOverlay>(record, "motion", motion_overlay));
    spec.effects = TRY(required_list<EffectOverlay>(record, "effects", effect_overlay));
    spec.camera_motion = TRY(optional_object<CameraMotion>(record, "camera_motion", camera_motion));
    spec.filters = TRY(required_object(record, "filters", filters));
    spec.looping = TRY(required_object(record, "looping", loop));
    // Required for either format, so an MPEG-4 export has to carry the GIF settings too.
    spec.gif = TRY(required_object(record, "gif", gif));
    return spec;
}

Result<HeadlessAnnotation> headless_annotation(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "kind", "x", "y", "x2", "y2", "width", "height", "text", "number", "color", "stroke_width", "font_size", "start_seconds", "end_seconds" };
    auto record = TRY(json::Record::read(value, { "struct HeadlessAnnotation", fields }));
    HeadlessAnnotation annotation;
    // Only the kind and the position are required. The other members stay unset when missing,
    // which lets the drawing code tell "not given" from a real 0; which of them a kind needs is
    // not decided here.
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

// Gives the request decoders and read_operation the same type label; they differ only in the
// fields they name.
Result<json::Record> read_request(json::Value const& value, std::span<std::string_view const> fields)
{
    return json::Record::read(value, { "struct Request", fields });
}

Result<Request> inspect(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "operation", "source" };
    auto record = TRY(read_request(value, fields));
    request::Inspect decoded;
    decoded.source = TRY(path(record, "source"));
    // The return wraps the case in the Request variant. Because of that the decoders of whole
    // requests share one signature and fit in the table below.
    return decoded;
}

Result<Request> export_(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "operation", "source", "destination", "spec" };
    auto record = TRY(read_request(value, fields));
    request::Export decoded;
    decoded.source = TRY(path(record, "source"));
    decoded.destination = TRY(path(record, "destination"));
    decoded.spec = TRY(required_object(record, "spec", export_spec));
    return decoded;
}

Result<Request> animate_still(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "operation", "source", "destination", "duration", "effects", "camera_motion", "gif", "looping" };
    auto record = TRY(read_request(value, fields));
    request::AnimateStill animate;
    animate.source = TRY(path(record, "source"));
    animate.destination = TRY(path(record, "destination"));
    animate.duration = TRY(record.f64("duration"));
    // The nested decoders are the ones an export uses, so a change to one of them alters both
    // kinds of request.
    animate.effects = TRY(required_list<EffectOverlay>(record, "effects", effect_overlay));
    animate.camera_motion = TRY(optional_object<CameraMotion>(record, "camera_motion", camera_motion));
    animate.gif = TRY(required_object(record, "gif", gif));
    animate.looping = TRY(required_object(record, "looping", loop));
    return animate;
}

Result<Request> render_annotations(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "operation", "source", "destination", "width", "height", "annotations" };
    auto record = TRY(read_request(value, fields));
    request::RenderAnnotations render;
    // The source may be left out, in which case it keeps its default value. The destination and
    // both sides are required.
    if (auto text = TRY(record.optional_string("source")))
        render.source = std::move(*text);
    render.destination = TRY(path(record, "destination"));
    render.width = TRY(record.integer<std::uint32_t>("width"));
    render.height = TRY(record.integer<std::uint32_t>("height"));
    render.annotations = TRY(required_list<HeadlessAnnotation>(record, "annotations", headless_annotation));
    return render;
}

Result<Request> flatten_presenter(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "operation", "screen", "companion", "destination", "width", "height", "companion_lead_seconds", "mix_system_audio" };
    auto record = TRY(read_request(value, fields));
    request::FlattenPresenter flatten;
    flatten.screen = TRY(path(record, "screen"));
    flatten.companion = TRY(path(record, "companion"));
    flatten.destination = TRY(path(record, "destination"));
    flatten.width = TRY(record.integer<std::uint32_t>("width"));
    flatten.height = TRY(record.integer<std::uint32_t>("height"));
    auto lead = TRY(record.f64("companion_lead_seconds"));
    // A lead of -0.2 becomes 0. flatten_presenter applies the same limit again, so it also holds
    // for a request built in code and never decoded.
    flatten.companion_lead_seconds = std::max(lead, 0.0);
    flatten.mix_system_audio = TRY(record.boolean("mix_system_audio"));
    return flatten;
}

struct Decoding {
    std::string_view operation;
    Decoder<Request> decode;
};

// A new operation needs a row here as well as in operations(); without it decode_request answers
// that the operation is unknown. The names come from the request cases themselves, so
// operation_name() gives back the text that was matched here.
constexpr Decoding decodings[] = {
    { request::Inspect::name, inspect },
    { request::Export::name, export_ },
    { request::AnimateStill::name, animate_still },
    { request::RenderAnnotations::name, render_annotations },
    { request::FlattenPresenter::name, flatten_presenter },
};

// Looks at the operation's name alone, before the decoder is known. The other members are unknown
// to this record and therefore skipped; the chosen decoder then reads the whole object afresh.
Result<std::string> read_operation(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "operation" };
    auto record = TRY(read_request(value, fields));
    return record.string("operation");
}

MediaError invalid_request(velmox::Error const& error)
{
    // Puts the same opening words before parse errors, a bad operation member and decoder errors.
    return platform_error("invalid native media request: " + error.full());
}

}

std::string_view operation_name(Request const& request)
{
    // The name belongs to the case's type and not to the object, so the returned view does not
    // depend on the request staying alive.
    return std::visit([](auto const& operation) { return operation.name; }, request);
}

MediaResult<Request> decode_request(std::string_view text)
{
    // Repeated members are kept by the parser, so the record readers still get to see them.
    auto value = json::parse(text, { .duplicates = json::Duplicates::Keep });
    if (!value)
        return std::unexpected(invalid_request(value.error()));
    auto operation = read_operation(*value);
    if (!operation)
        return std::unexpected(invalid_request(operation.error()));

    // The comparison is exact, and the lookup comes before the other members are read: an unknown
    // operation gets its own error even when the rest of the request is malformed.
    auto const* decoding = std::ranges::find(decodings, *operation, &Decoding::operation);
    if (decoding == std::end(decodings))
        return fail(errors::unknown_operation);
    auto request = decoding->decode(*value);
    if (!request)
        return std::unexpected(invalid_request(request.error()));
    return std::move(*request);
}

}
