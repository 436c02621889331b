#pragma once

// What the page asks of the library's search, tags and flags and of the retention
// limits, and the decoders that the command payloads use for them.

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "editor/protocol/library_records.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmox_editor::protocol {

struct CaptureTagsUpdate {
    std::string id;
    std::vector<std::string> tags; // the capture's complete new list

    bool operator==(CaptureTagsUpdate const&) const = default;
};

// Absolute values, not toggles.
struct CaptureFlags {
    bool favorite = false;
    bool retention_protected = false;

    bool operator==(CaptureFlags const&) const = default;
};

// On the wire the flags stand beside `id` in one object.
struct CaptureFlagsUpdate {
    std::string id;
    CaptureFlags flags;

    bool operator==(CaptureFlagsUpdate const&) const = default;
};

// The same three limits as the retention section of the preferences, into which the
// editor host copies it whole. No value: no limit of that kind.
struct Retention {
    std::optional<std::uint64_t> max_entries;
    std::optional<std::int64_t> max_age_days;
    std::optional<std::uint64_t> max_bytes;

    bool operator==(Retention const&) const = default;
};

// Decoders of buffered payload values. Unknown members are skipped; a wrong type, a
// number out of range, a repeat or a missing required member fails with the JSON
// reader's text naming the member ("missing field `tags`", "invalid type: null,
// expected a boolean"). Any thread.
velmox::Result<CaptureSearchFilters> decode_capture_search_filters(velmox_core::json::Value const& value);
velmox::Result<CaptureTagsUpdate> decode_capture_tags_update(velmox_core::json::Value const& value);
velmox::Result<CaptureFlagsUpdate> decode_capture_flags_update(velmox_core::json::Value const& value);
velmox::Result<Retention> decode_retention(velmox_core::json::Value const& value);

// The two flags of a record whose shape lists "favorite" and "retentionProtected"
// beside its own members ("setCaptureFlags" and every CaptureFlagsUpdate). Only
// booleans; "favorite" is reported missing before "retentionProtected".
velmox::Result<CaptureFlags> read_capture_flags(velmox_core::json::Record const& record);

// One search result for the page.
struct CaptureSearchHit {
    std::string id;
    double score = 0; // relevance
    std::optional<std::string> snippet;

    bool operator==(CaptureSearchHit const&) const = default;
};

// What the character and sticker picker returned for the page.
struct PickedEmoji {
    std::string text;

    bool operator==(PickedEmoji const&) const = default;
};

struct PickedSticker {
    std::string id;          // the sticker's content identifier
    std::string description; // its content description
    std::string png;         // the bitmap as PNG, bare base64
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(PickedSticker const&) const = default;
};

using PickedValue = std::variant<PickedEmoji, PickedSticker>;

}
