/*
 * Turns parsed JSON values into the typed records for capture search, tags, flags and retention
 * limits. Each decoder hands its value to read_payload with a record name and the member names it
 * knows, then reads the members one by one in a fixed order. TRY leaves with the first error, so
 * that order decides which member is reported, and a half-filled record never reaches the caller.
 * No state is kept between calls.
 */
#include "editor/protocol/records.hpp"

#include "editor/protocol/payload.hpp"

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

velmox::Result<CaptureSearchFilters> decode_capture_search_filters(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "createdAfter", "createdBefore", "application", "windowTitle", "tags", "kind", "favorite", "retentionProtected" };
    auto record = TRY(read_payload(value, "struct CaptureSearchFilters", fields));
    CaptureSearchFilters filters;
    filters.created_after = TRY(record.optional_string("createdAfter"));
    filters.created_before = TRY(record.optional_string("createdBefore"));
    filters.application = TRY(record.optional_string("application"));
    filters.window_title = TRY(record.optional_string("windowTitle"));
    // Absent and null both leave the tags at their default; without the null test, null would be
    // handed on as if it were a list.
    if (auto const* tags = record.field("tags"); tags && !tags->is_null())
        filters.tags = TRY(read_string_list(*tags));
    filters.kind = TRY(record.optional_string("kind"));
    // No value becomes false, so after decoding a flag that was left out looks the same as one
    // sent as false.
    filters.favorite = TRY(record.optional_boolean("favorite")).value_or(false);
    filters.retention_protected = TRY(record.optional_boolean("retentionProtected")).value_or(false);
    return filters;
}

velmox::Result<CaptureTagsUpdate> decode_capture_tags_update(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "id", "tags" };
    auto record = TRY(read_payload(value, "struct CaptureTagsUpdate", fields));
    CaptureTagsUpdate update;
    update.id = TRY(record.string("id"));
    // A missing list has to fail rather than count as empty: the update carries the complete new
    // list, so a default would read as a request for no tags.
    auto const* tags = TRY(record.required("tags"));
    update.tags = TRY(read_string_list(*tags));
    return update;
}

velmox::Result<CaptureFlags> read_capture_flags(json::Record const& record)
{
    CaptureFlags flags;
    flags.favorite = TRY(record.boolean("favorite"));
    flags.retention_protected = TRY(record.boolean("retentionProtected"));
    return flags;
}

velmox::Result<CaptureFlagsUpdate> decode_capture_flags_update(json::Value const& value)
{
    // The flags are listed beside the id because read_capture_flags takes them from this same
    // record, not from a nested object.
    static constexpr std::string_view fields[] = { "id", "favorite", "retentionProtected" };
    auto record = TRY(read_payload(value, "struct CaptureFlagsUpdate", fields));
    // The identifier is read first, so a payload without one is reported as such
    // whatever its flags hold.
    CaptureFlagsUpdate update;
    update.id = TRY(record.string("id"));
    update.flags = TRY(read_capture_flags(record));
    return update;
}

velmox::Result<Retention> decode_retention(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "maxEntries", "maxAgeDays", "maxBytes" };
    auto record = TRY(read_payload(value, "struct Retention", fields));
    Retention retention;
    // Each limit is read in its field's own type, so this decoder refuses -1 for maxEntries and
    // maxBytes but not for maxAgeDays.
    retention.max_entries = TRY(record.optional_integer<std::uint64_t>("maxEntries"));
    retention.max_age_days = TRY(record.optional_integer<std::int64_t>("maxAgeDays"));
    retention.max_bytes = TRY(record.optional_integer<std::uint64_t>("maxBytes"));
    return retention;
}

}
