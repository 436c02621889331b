/*
 * Turns the parsed JSON payload of one command into the matching alternative of Message. Each
 * decoder names the members it knows, has read_payload gather them into a record, and then takes
 * them out one at a time. TRY returns the first failure at once, so the order of the reads decides
 * which fault is reported when a payload has several. The record points into the payload, which
 * must stay alive until the decoder returns; the finished message owns its texts and lists and can
 * outlive it.
 */
#include "editor/protocol/command_payloads.hpp"

#include "core/json/record.hpp"
#include "editor/protocol/payload.hpp"
#include "editor/protocol/records.hpp"

// The commands about captures, their media, the S3 import, search, tags and flags, and
// the small ones about shares, shortcuts, updates and the screen permission.
namespace velmox_editor::protocol::payloads {

namespace json = velmox_core::json;

namespace {

// Serves the commands whose whole content is one text id. Variant must be a Message alternative
// that can be brace-initialised from a single string, as Message::Doc can. The expecting text goes
// to read_payload to name the command in type failures.
template<typename Variant>
velmox::Result<Message> only_id(Value const& payload, std::string_view expecting)
{
    // Static storage keeps the names valid for as long as a span over them may be used.
    static constexpr std::string_view fields[] = { "id" };
    auto record = TRY(read_payload(payload, expecting, fields));
    auto id = TRY(record.string("id"));
    return Message { Variant { std::move(id) } };
}

// The words are matched as written in this table, so an enumerator added to OcrIndexMode also
// needs a row here before a payload can select it.
constexpr json::Variant<OcrIndexMode> ocr_index_modes[] = {
    { "pending", OcrIndexMode::Pending },
    { "all", OcrIndexMode::All },
    { "delete", OcrIndexMode::Delete },
};

// This command says "recording", while the kind filter of a search uses "video"; the two sets of
// words are not interchangeable.
constexpr json::Variant<CaptureKind> capture_kinds[] = {
    { "still", CaptureKind::Still },
    { "recording", CaptureKind::Recording },
};

}

velmox::Result<Message> doc(Value const& payload)
{
    return only_id<Message::Doc>(payload, "struct variant Message::Doc");
}

velmox::Result<Message> image(Value const& payload)
{
    return only_id<Message::Image>(payload, "struct variant Message::Image");
}

velmox::Result<Message> thumbnail(Value const& payload)
{
    return only_id<Message::Thumbnail>(payload, "struct variant Message::Thumbnail");
}

velmox::Result<Message> pointer(Value const& payload)
{
    return only_id<Message::Pointer>(payload, "struct variant Message::Pointer");
}

velmox::Result<Message> delete_capture(Value const& payload)
{
    return only_id<Message::DeleteCapture>(payload, "struct variant Message::DeleteCapture");
}

velmox::Result<Message> revoke_share(Value const& payload)
{
    return only_id<Message::RevokeShare>(payload, "struct variant Message::RevokeShare");
}

// The request id is copied into the message unchanged, as in the other commands that carry one.
velmox::Result<Message> s3_list_buckets(Value const& payload)
{
    static constexpr std::string_view fields[] = { "requestId" };
    auto record = TRY(read_payload(payload, "struct variant Message::S3ListBuckets", fields));
    auto request_id = TRY(record.integer<std::uint64_t>("requestId"));
    return Message { Message::S3ListBuckets { request_id } };
}

velmox::Result<Message> s3_list_objects(Value const& payload)
{
    // Region and continuation token are optional in the message, so "not given" stays distinct
    // from an empty text. Bucket and prefix are plain strings that the payload has to supply, even
    // for a listing that narrows nothing.
    static constexpr std::string_view fields[] = { "requestId", "bucket", "region", "prefix", "continuationToken" };
    auto record = TRY(read_payload(payload, "struct variant Message::S3ListObjects", fields));
    Message::S3ListObjects message;
    message.request_id = TRY(record.integer<std::uint64_t>("requestId"));
    message.bucket = TRY(record.string("bucket"));
    message.region = TRY(record.optional_string("region"));
    message.prefix = TRY(record.string("prefix"));
    message.continuation_token = TRY(record.optional_string("continuationToken"));
    return Message { std::move(message) };
}

velmox::Result<Message> s3_import_object(Value const& payload)
{
    // Names are matched exactly and others are skipped. A payload that says "etag" in place of
    // "eTag" therefore still decodes, but message.etag stays unset.
    static constexpr std::string_view fields[] = { "requestId", "bucket", "region", "key", "eTag" };
    auto record = TRY(read_payload(payload, "struct variant Message::S3ImportObject", fields));
    Message::S3ImportObject message;
    message.request_id = TRY(record.integer<std::uint64_t>("requestId"));
    message.bucket = TRY(record.string("bucket"));
    message.region = TRY(record.optional_string("region"));
    message.key = TRY(record.string("key"));
    message.etag = TRY(record.optional_string("eTag"));
    return Message { std::move(message) };
}

velmox::Result<Message> search_captures(Value const& payload)
{
    static constexpr std::string_view fields[] = { "requestId", "query", "filters" };
    auto record = TRY(read_payload(payload, "struct variant Message::SearchCaptures", fields));
    Message::SearchCaptures message;
    message.request_id = TRY(record.integer<std::uint64_t>("requestId"));
    // The query is required even when the filters alone are meant to narrow the search.
    message.query = TRY(record.string("query"));
    // Left out, the filters restrict nothing, exactly like "filters": {}.
    if (auto const* filters = record.field("filters"); filters && !filters->is_null())
        message.filters = TRY(decode_capture_search_filters(*filters));
    return Message { std::move(message) };
}

velmox::Result<Message> ocr_index(Value const& payload)
{
    static constexpr std::string_view fields[] = { "mode" };
    auto record = TRY(read_payload(payload, "struct variant Message::OcrIndex", fields));
    auto mode = TRY(record.variant<OcrIndexMode>("mode", ocr_index_modes));
    return Message { Message::OcrIndex { mode } };
}

// Takes the whole tag list, not a change to it. An empty array decodes to an empty list, whereas a
// payload without "tags" fails. Order, repeats and empty texts are kept as sent.
velmox::Result<Message> set_capture_tags(Value const& payload)
{
    static constexpr std::string_view fields[] = { "id", "tags" };
    auto record = TRY(read_payload(payload, "struct variant Message::SetCaptureTags", fields));
    Message::SetCaptureTags message;
    message.id = TRY(record.string("id"));
    auto const* tags = TRY(record.required("tags"));
    message.tags = TRY(read_string_list(*tags));
    return Message { std::move(message) };
}

velmox::Result<Message> set_capture_tags_bulk(Value const& payload)
{
    static constexpr std::string_view fields[] = { "updates" };
    auto record = TRY(read_payload(payload, "struct variant Message::SetCaptureTagsBulk", fields));
    auto const* updates_value = TRY(record.required("updates"));
    // One bad element fails the whole command: if the second of three updates is malformed, the
    // third is not decoded and no message results.
    auto updates = TRY(read_list(*updates_value, decode_capture_tags_update));
    return Message { Message::SetCaptureTagsBulk { std::move(updates) } };
}

velmox::Result<Message> set_capture_flags(Value const& payload)
{
    // The flags stand beside "id" and are read by the record that every flag update
    // shares; "id" is read first, so a payload without one says so whatever else it holds.
    static constexpr std::string_view fields[] = { "id", "favorite", "retentionProtected" };
    // Both flag names must be in the field list although read_capture_flags is what reads them,
    // because names not listed are skipped.
    auto record = TRY(read_payload(payload, "struct variant Message::SetCaptureFlags", fields));
    Message::SetCaptureFlags message;
    message.id = TRY(record.string("id"));
    message.flags = TRY(read_capture_flags(record));
    return Message { std::move(message) };
}

velmox::Result<Message> set_capture_flags_bulk(Value const& payload)
{
    static constexpr std::string_view fields[] = { "updates" };
    auto record = TRY(read_payload(payload, "struct variant Message::SetCaptureFlagsBulk", fields));
    auto const* updates_value = TRY(record.required("updates"));
    // As with the bulk tags, decoding is all or nothing, and the updates keep the order in which
    // they were sent.
    auto updates = TRY(read_list(*updates_value, decode_capture_flags_update));
    return Message { Message::SetCaptureFlagsBulk { std::move(updates) } };
}

velmox::Result<Message> export_captures(Value const& payload)
{
    static constexpr std::string_view fields[] = { "ids" };
    auto record = TRY(read_payload(payload, "struct variant Message::ExportCaptures", fields));
    auto const* ids_value = TRY(record.required("ids"));
    // Repeats survive, so ["a", "a"] yields two entries.
    auto ids = TRY(read_string_list(*ids_value));
    return Message { Message::ExportCaptures { std::move(ids) } };
}

velmox::Result<Message> compression_estimate(Value const& payload)
{
    static constexpr std::string_view fields[] = { "requestId", "png", "level" };
    auto record = TRY(read_payload(payload, "struct variant Message::CompressionEstimate", fields));
    Message::CompressionEstimate message;
    message.request_id = TRY(record.integer<std::uint64_t>("requestId"));
    // The image stays base64 text; it is not decoded here.
    message.png = TRY(record.string("png"));
    // The level is read as an 8-bit number, which can hold 0 to 255; whether it suits the
    // compressor is not checked here.
    message.level = TRY(record.integer<std::uint8_t>("level"));
    return Message { std::move(message) };
}

velmox::Result<Message> set_share_title(Value const& payload)
{
    static constexpr std::string_view fields[] = { "id", "captureId", "title" };
    auto record = TRY(read_payload(payload, "struct variant Message::SetShareTitle", fields));
    Message::SetShareTitle message;
    // The id and the capture id are both plain strings, so swapping the two names would still
    // compile.
    message.id = TRY(record.string("id"));
    message.capture_id = TRY(record.string("captureId"));
    message.title = TRY(record.string("title"));
    return Message { std::move(message) };
}

velmox::Result<Message> editor_shortcut_recording(Value const& payload)
{
    static constexpr std::string_view fields[] = { "active" };
    auto record = TRY(read_payload(payload, "struct variant Message::EditorShortcutRecording", fields));
    // The state must be sent explicitly, unlike "request" in screen_permission, which has a
    // default.
    auto active = TRY(record.boolean("active"));
    return Message { Message::EditorShortcutRecording { active } };
}

velmox::Result<Message> new_capture(Value const& payload)
{
    static constexpr std::string_view fields[] = { "kind" };
    auto record = TRY(read_payload(payload, "struct variant Message::NewCapture", fields));
    // The word is looked up in capture_kinds, so "recording" gives CaptureKind::Recording.
    auto kind = TRY(record.variant<CaptureKind>("kind", capture_kinds));
    return Message { Message::NewCapture { kind } };
}

velmox::Result<Message> update_automatic_downloads(Value const& payload)
{
    static constexpr std::string_view fields[] = { "enabled" };
    auto record = TRY(read_payload(payload, "struct variant Message::UpdateAutomaticDownloads", fields));
    auto enabled = TRY(record.boolean("enabled"));
    return Message { Message::UpdateAutomaticDownloads { enabled } };
}

velmox::Result<Message> screen_permission(Value const& payload)
{
    static constexpr std::string_view fields[] = { "request" };
    auto record = TRY(read_payload(payload, "struct variant Message::ScreenPermission", fields));
    // Absent only reports the state; null is refused, not taken as absent.
    bool request = false;
    // The pointer is null only when the member is absent, so {} gives false and {"request": true}
    // gives true. Positions are omitted because a buffered command has no text to point into.
    if (auto const* value = record.field("request"))
        request = TRY(json::read_bool(*value, json::Positions::Omit));
    return Message { Message::ScreenPermission { request } };
}

}
