#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core {
using velmox::Result;
}

namespace velmox_core::library::domain {

// A numbered circle on a shared image. Positions are fractions of the image's width
// and height; the radius is a fraction of the width.
struct ShareCallout {
    std::uint32_t number = 0;
    std::string text;
    double x = 0;
    double y = 0;
    double radius = 0;

    bool operator==(ShareCallout const&) const = default;
};

// A rectangle of a shared image that the agent note can refer to. `kind` stays text so
// that a stored word the validation refuses still reads back.
struct AgentMetadataAnchor {
    std::string id;
    std::string kind; // "arrow" or "number"
    std::string label;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(AgentMetadataAnchor const&) const = default;
};

// A Markdown note for AI agents with the anchors it points at.
struct AgentMetadata {
    std::string markdown;
    std::vector<AgentMetadataAnchor> anchors;

    bool operator==(AgentMetadata const&) const = default;
};

// The access settings and guidance of one managed share. The passphrase itself never
// gets here: only the salt and verifier the editor derived from it.
struct SharePolicy {
    std::optional<std::int64_t> expires_at; // Unix seconds; absent: never
    std::optional<std::string> passphrase_salt;
    std::optional<std::string> passphrase_verifier;
    bool allow_download = false;
    std::vector<ShareCallout> callouts;
    std::optional<AgentMetadata> agent_metadata;

    bool operator==(SharePolicy const&) const = default;
};

inline constexpr std::size_t max_share_callouts = 50;
inline constexpr std::size_t max_agent_metadata_anchors = 50;

// Checks a policy before anything of it is stored or sent; the first broken rule gives
// one plain message ("invalid managed-share passphrase verifier", "invalid
// managed-share expiration", "managed shares accept at most 50 numbered callouts",
// "invalid managed-share numbered callout", "invalid managed-share agent metadata",
// "invalid managed-share agent metadata anchor"). Lengths count UTF-16 code units.
// Any thread.
Result<void> validate_managed_share(SharePolicy const& policy);

}

// The JSON text of the guidance as the `uploads` table keeps it: compact, members in
// declared order. The readers are strict about syntax (one value, no trailing text,
// nesting at most 128 deep, no repeated member, "number" an integer that fits 32 bits)
// but skip unknown members and leave the ranges to validate_managed_share. Any thread.
namespace velmox_core::json {

class Writer;
class Record;

// The members of a callout and of an anchor, read from a record that either reader made:
// the stored texts here, the editor's payloads there.
inline constexpr std::string_view share_callout_fields[] = { "number", "text", "x", "y", "radius" };
inline constexpr std::string_view agent_metadata_anchor_fields[] = { "id", "kind", "label", "x", "y", "width", "height" };
velmox::Result<library::domain::ShareCallout> share_callout_from(Record const& record);
velmox::Result<library::domain::AgentMetadataAnchor> agent_metadata_anchor_from(Record const& record);

// The same records written into a larger document (the editor's stored requests).
void write_share_callout(Writer& writer, library::domain::ShareCallout const& callout);
void write_agent_metadata_anchor(Writer& writer, library::domain::AgentMetadataAnchor const& anchor);
void write_agent_metadata(Writer& writer, library::domain::AgentMetadata const& metadata);

std::string write_share_callouts(std::vector<library::domain::ShareCallout> const& callouts);
std::string write_agent_metadata(library::domain::AgentMetadata const& metadata);
velmox::Result<std::vector<library::domain::ShareCallout>> read_share_callouts(std::string_view text);
velmox::Result<library::domain::AgentMetadata> read_agent_metadata(std::string_view text);

}
