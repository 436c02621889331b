/*
 * Converts an export request to JSON text and back. Writing walks the request from the outside in
 * and sends each part straight to one writer; reading parses the whole text into a value tree
 * first and then builds the request from it. Both nested choices, payload and source, carry a
 * "kind" member that is read before the rest, while the action is told apart by its shape. The
 * member names in each write function must match those in its reader. The first failure ends the
 * reading, so no partly filled request is returned.
 */
#include "editor/export/request.hpp"

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "editor/json/json.hpp"
#include "editor/protocol/payload.hpp"
#include "editor/protocol/share_policy.hpp"

namespace velmox_editor::export_ {

namespace json = velmox_core::json;
using json::Value;
using protocol::same;

// Written out by hand because some protocol records are compared through protocol::same. A member
// added to the struct must be added here too, or requests that differ in it compare equal. The
// duration is compared exactly, so a NaN makes a source unequal even to itself.
bool operator==(StillSource const& a, StillSource const& b)
{
    return a.png == b.png && a.duration == b.duration && same(a.crash_zoom, b.crash_zoom) && same(a.ken_burns, b.ken_burns);
}

// Cuts and clips are compared in order, so the same cuts listed differently make two different
// sources.
bool operator==(RecordingSource const& a, RecordingSource const& b)
{
    return same(a.trim, b.trim) && same(a.cuts, b.cuts) && a.looping == b.looping && same(a.filters, b.filters)
        && a.clips == b.clips && a.cursor == b.cursor;
}

// A still and a recording are never equal, because the source's variant compares which alternative
// it holds before the content.
bool operator==(MediaPayload const& a, MediaPayload const& b)
{
    return a.source == b.source && a.format == b.format && same(a.gif, b.gif) && a.effects == b.effects;
}

namespace {

// Stored text always reports where a fault stands.
constexpr auto report = json::Positions::Report;

// Has two shapes: the plain text "save", or an object whose single key "upload" holds the members.
// read_action refuses an object with more than one key, so new members belong in the inner object.
void write_action(json::Writer& writer, SaveAction const& action)
{
    auto const* upload = std::get_if<SaveAction::Upload>(&action.value);
    if (!upload) {
        writer.string("save");
        return;
    }
    writer.begin_object();
    writer.key("upload");
    writer.begin_object();
    writer.member("script", upload->script);
    writer.member("markdown_text", upload->markdown_text);
    writer.key("share_policy");
    protocol::write_share_policy(writer, upload->share_policy);
    writer.end_object();
    writer.end_object();
}

// Each key call must be followed by exactly one value. The optional records therefore go through
// write_optional, which still writes a value, null, when the record is absent.
void write_source(json::Writer& writer, PersistedMediaSource const& source)
{
    writer.begin_object();
    if (auto const* still = std::get_if<PersistedMediaSource::Still>(&source.value)) {
        writer.member("kind", "still");
        writer.member("png", still->png);
        writer.member("duration", still->duration);
        writer.key("crash_zoom");
        protocol::write_optional(writer, still->crash_zoom, protocol::write_crash_zoom);
        writer.key("ken_burns");
        protocol::write_optional(writer, still->ken_burns, protocol::write_ken_burns);
    } else {
        // With two alternatives, a source that is not a still must be a recording. A third
        // alternative would make this std::get throw until it gets its own branch.
        auto const& recording = std::get<PersistedMediaSource::Recording>(source.value);
        writer.member("kind", "recording");
        writer.key("trim");
        protocol::write_trim(writer, recording.trim);
        writer.key("cuts");
        protocol::write_list(writer, recording.cuts, protocol::write_trim);
        writer.member("looping", recording.looping);
        writer.key("filters");
        protocol::write_filters(writer, recording.filters);
        writer.key("clips");
        protocol::write_list(writer, recording.clips, protocol::write_clip);
        writer.key("cursor");
        protocol::write_optional(writer, recording.cursor, protocol::write_cursor);
    }
    writer.end_object();
}

// Follows the same pattern as write_source, which it calls for media. A still animation thus
// carries two tags: "media" on the payload and "still" on the source inside it.
void write_payload(json::Writer& writer, PersistedExportPayload const& payload)
{
    writer.begin_object();
    if (auto const* png = std::get_if<PersistedExportPayload::Png>(&payload.value)) {
        writer.member("kind", "png");
        writer.member("png", png->png);
        writer.key("compression");
        protocol::write_compression(writer, png->compression);
    } else {
        auto const& media = std::get<PersistedExportPayload::Media>(payload.value);
        writer.member("kind", "media");
        writer.key("source");
        write_source(writer, media.source);
        writer.member("format", media.format);
        writer.key("gif");
        protocol::write_gif(writer, media.gif);
        writer.key("effects");
        protocol::write_list(writer, media.effects, protocol::write_effect);
    }
    writer.end_object();
}

// Only feeds the error text for an unknown action. The matching in read_action uses its own
// literals, so a new action has to be added in both places.
constexpr std::string_view action_names[] = { "save", "upload" };

// Members are read in declared order, so when several have the wrong type, the first in this order
// is reported, wherever it stands in the text.
velmox::Result<SaveAction::Upload> read_upload(Value const& value)
{
    static constexpr std::string_view fields[] = { "script", "markdown_text", "share_policy" };
    auto record = TRY(protocol::read_payload(value, "struct variant SaveAction::Upload", fields, report));
    SaveAction::Upload upload;
    upload.script = TRY(record.string("script"));
    upload.markdown_text = TRY(record.optional_string("markdown_text"));
    upload.share_policy = TRY(protocol::read_record(record, "share_policy", protocol::decode_share_policy));
    return upload;
}

// "save", {"save":null} or {"upload":{…}}. The bare text "upload" is refused: the
// upload action cannot do without its members.
velmox::Result<SaveAction> read_action(Value const& value)
{
    // The text form is settled completely in this block; what follows deals with the object form
    // only.
    if (auto const* text = value.as_string()) {
        if (*text == "save")
            return SaveAction { SaveAction::Save {} };
        if (*text == "upload")
            return std::unexpected(json::located(json::invalid_type(value, "struct variant SaveAction::Upload"), value, report));
        return std::unexpected(json::located(json::unknown_variant(*text, action_names), value, report));
    }
    auto const* object = value.as_object();
    if (!object)
        return std::unexpected(json::located(json::invalid_type(value, "enum SaveAction"), value, report));
    // Rejects {} as well as an object with two members. Since parsing keeps duplicates,
    // {"save":null,"save":null} has size 2 and fails here too. The check also makes the
    // dereference of begin() below valid.
    if (object->size() != 1)
        return std::unexpected(json::located(json::invalid_length(object->size(), "map with a single key"), value, report));
    auto const& member = *object->begin();
    if (member.name == "save") {
        // {"save":{}} is refused, and the error points at the member's value instead of the whole
        // action.
        if (!member.value.is_null())
            return std::unexpected(json::located(json::invalid_type(member.value, "unit variant"), member.value, report));
        return SaveAction { SaveAction::Save {} };
    }
    if (member.name == "upload") {
        auto upload = TRY(read_upload(member.value));
        return SaveAction { std::move(upload) };
    }
    return std::unexpected(json::located(json::unknown_variant(member.name, action_names), value, report));
}

// Takes a pointer because the member may be absent: a null pointer and a JSON null both mean that
// no size was requested. Zero is accepted here, so [1280,0] is read as 1280 x 0, and
// delivery_entry later raises the height to 1.
velmox::Result<std::optional<std::pair<std::uint32_t, std::uint32_t>>> read_dimensions(Value const* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    auto const* pair = TRY(json::read_array(*value, report));
    // Checked before indexing, since [1280] has no second element to read.
    if (pair->size() != 2)
        return std::unexpected(json::located(json::invalid_length(pair->size(), "a tuple of size 2"), *value, report));
    auto width = TRY(json::read_integer<std::uint32_t>((*pair)[0], report));
    auto height = TRY(json::read_integer<std::uint32_t>((*pair)[1], report));
    return std::pair { width, height };
}

// A tagged object: "kind" may stand anywhere among the members, so it is picked out
// first and the rest is then read as that variant's record.
template<typename Kind>
velmox::Result<Kind> read_kind(Value const& value, std::string_view expecting, std::span<json::Variant<Kind> const> kinds)
{
    // Listing only "kind" makes the variant's other members unknown to this first reading, which
    // skips them. The second reading, with the full list, is the one that examines them.
    static constexpr std::string_view fields[] = { "kind" };
    auto record = TRY(protocol::read_payload(value, expecting, fields, report));
    return record.variant<Kind>("kind", kinds);
}

// Exists only while reading: the tag has to be known before the matching alternative of the
// variant can be built.
enum class SourceKind {
    Still,
    Recording,
};

constexpr json::Variant<SourceKind> source_kinds[] = { { "still", SourceKind::Still }, { "recording", SourceKind::Recording } };

// The unnamed parameter gives the function the shape that protocol::read_record expects of a
// decoder. Positions are reported regardless of what is passed. read_payload has it for the same
// reason.
velmox::Result<PersistedMediaSource> read_source(Value const& value, json::Positions)
{
    auto kind = TRY(read_kind<SourceKind>(value, "internally tagged enum PersistedMediaSource", source_kinds));
    if (kind == SourceKind::Still) {
        // Must name every member that write_source writes for a still, "kind" included. A name
        // left out would count as unknown.
        static constexpr std::string_view fields[] = { "kind", "png", "duration", "crash_zoom", "ken_burns" };
        auto record = TRY(protocol::read_payload(value, "struct variant PersistedMediaSource::Still", fields, report));
        PersistedMediaSource::Still still;
        still.png = TRY(record.string("png"));
        still.duration = TRY(record.f64("duration"));
        still.crash_zoom = TRY(protocol::read_optional_record(record, "crash_zoom", protocol::decode_crash_zoom));
        still.ken_burns = TRY(protocol::read_optional_record(record, "ken_burns", protocol::decode_ken_burns));
        return PersistedMediaSource { std::move(still) };
    }
    static constexpr std::string_view fields[] = { "kind", "trim", "cuts", "looping", "filters", "clips", "cursor" };
    auto record = TRY(protocol::read_payload(value, "struct variant PersistedMediaSource::Recording", fields, report));
    PersistedMediaSource::Recording recording;
    // Trim and cuts share one decoder, since each cut is stored in the same form as the trim.
    recording.trim = TRY(protocol::read_record(record, "trim", protocol::decode_trim));
    recording.cuts = TRY(protocol::read_record_list(record, "cuts", protocol::decode_trim));
    recording.looping = TRY(record.string("looping"));
    recording.filters = TRY(protocol::read_record(record, "filters", protocol::decode_filters));
    recording.clips = TRY(protocol::read_record_list(record, "clips", protocol::decode_clip));
    recording.cursor = TRY(protocol::read_optional_record(record, "cursor", protocol::decode_cursor));
    // Moved, because a recording can carry long lists of cuts and clips.
    return PersistedMediaSource { std::move(recording) };
}

enum class PayloadKind {
    Png,
    Media,
};

constexpr json::Variant<PayloadKind> payload_kinds[] = { { "png", PayloadKind::Png }, { "media", PayloadKind::Media } };

velmox::Result<PersistedExportPayload> read_payload(Value const& value, json::Positions)
{
    // An unknown or missing "kind" fails here, before either variant's members are looked at.
    auto kind = TRY(read_kind<PayloadKind>(value, "internally tagged enum PersistedExportPayload", payload_kinds));
    if (kind == PayloadKind::Png) {
        static constexpr std::string_view fields[] = { "kind", "png", "compression" };
        auto record = TRY(protocol::read_payload(value, "struct variant PersistedExportPayload::Png", fields, report));
        PersistedExportPayload::Png png;
        png.png = TRY(record.string("png"));
        png.compression = TRY(protocol::read_record(record, "compression", protocol::decode_compression));
        return PersistedExportPayload { std::move(png) };
    }
    static constexpr std::string_view fields[] = { "kind", "source", "format", "gif", "effects" };
    auto record = TRY(protocol::read_payload(value, "struct variant PersistedExportPayload::Media", fields, report));
    PersistedExportPayload::Media media;
    // read_source serves as the decoder for the nested object, which picks out its own "kind"
    // independently of the payload's.
    media.source = TRY(protocol::read_record(record, "source", read_source));
    media.format = TRY(record.string("format"));
    media.gif = TRY(protocol::read_record(record, "gif", protocol::decode_gif));
    media.effects = TRY(protocol::read_record_list(record, "effects", protocol::decode_effect));
    return PersistedExportPayload { std::move(media) };
}

}

// Text already in `out` is kept, so a caller that wants the request alone must pass an empty
// string.
void write_export_request(PersistedExportRequest const& request, std::string& out)
{
    // The writer produces text as it is called, so the order of the calls below is the order of
    // the members.
    json::Writer writer(out, velmox_editor::json::protocol_write_options(json::MemberOrder::AsStored));
    writer.begin_object();
    writer.member("version", request.version);
    writer.key("action");
    write_action(writer, request.action);
    writer.key("dimensions");
    // Always written, as null or as exactly two numbers with the width first. read_dimensions
    // relies on that order, because the array carries no names.
    if (request.dimensions) {
        writer.begin_array();
        writer.write(request.dimensions->first);
        writer.write(request.dimensions->second);
        writer.end_array();
    } else {
        writer.null();
    }
    writer.key("payload");
    write_payload(writer, request.payload);
    writer.end_object();
}

velmox::Result<PersistedExportRequest> parse_export_request(std::string_view text)
{
    // Repeated members are kept during parsing so that the record reading can still see and refuse
    // them; dropping them here would hide the fault.
    auto value = TRY(json::parse(text, { .duplicates = json::Duplicates::Keep }));
    static constexpr std::string_view fields[] = { "version", "action", "dimensions", "payload" };
    auto record = TRY(protocol::read_payload(value, "struct PersistedExportRequest", fields, report));
    // A missing member is reported in this order whatever else is wrong.
    for (auto name : { "version", "action", "payload" })
        TRY(record.required(name));
    PersistedExportRequest request;
    // Replaces the struct's default of 2, which therefore matters only for requests built in code.
    // A text without a version has already failed above.
    request.version = TRY(record.integer<std::uint32_t>("version"));
    // The pointer cannot be null here, because the loop above has returned if "action" is missing.
    // "dimensions" is not in that loop, so its pointer is handed on unchecked and read_dimensions
    // deals with null.
    request.action = TRY(read_action(*record.field("action")));
    request.dimensions = TRY(read_dimensions(record.field("dimensions")));
    // Read last, so a fault in the action or the dimensions is reported ahead of one inside the
    // payload.
    request.payload = TRY(protocol::read_record(record, "payload", read_payload));
    return request;
}

}
