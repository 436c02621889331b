#pragma once

// Records of the capture library that the protocol decodes into and writes for the
// page. Each stands for the library's own record of the same name (named beside it)
// until the library defines it; then these become aliases of the library's types, so
// that the protocol keeps decoding straight into them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox_editor::protocol {

// Stands for velmox_core::library::domain::ShareCallout.
struct ShareCallout {
    std::uint32_t number = 0;
    std::string text;
    double x = 0;
    double y = 0;
    double radius = 0;

    bool operator==(ShareCallout const&) const = default;
};

// Stands for velmox_core::library::domain::AgentMetadataAnchor. `kind` stays text:
// stored requests may hold any word, and the library refuses all but "arrow" and
// "number" when it creates the share.
struct AgentMetadataAnchor {
    std::string id;
    std::string kind;
    std::string label;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(AgentMetadataAnchor const&) const = default;
};

// Stands for velmox_core::library::domain::AgentMetadata.
struct AgentMetadata {
    std::string markdown;
    std::vector<AgentMetadataAnchor> anchors;

    bool operator==(AgentMetadata const&) const = default;
};

// Stands for the library's SharePolicy, taken whole when a managed share is created.
// The default value is the policy of an upload that names none.
struct SharePolicy {
    std::optional<std::int64_t> expires_at; // seconds since the Unix epoch
    std::optional<std::string> passphrase_salt;
    std::optional<std::string> passphrase_verifier;
    bool allow_download = false;
    std::vector<ShareCallout> callouts;
    std::optional<AgentMetadata> agent_metadata;

    bool operator==(SharePolicy const&) const = default;
};

// Stands for the library's CaptureSearchFilters, taken whole by its search. The
// default value restricts nothing.
struct CaptureSearchFilters {
    std::optional<std::string> created_after;  // year-month-day, inclusive
    std::optional<std::string> created_before; // year-month-day, inclusive
    std::optional<std::string> application;
    std::optional<std::string> window_title;
    std::vector<std::string> tags;
    std::optional<std::string> kind; // the library's words: "still" or "video"
    bool favorite = false;
    bool retention_protected = false;

    bool operator==(CaptureSearchFilters const&) const = default;
};

// Stands for velmox_core::library::search::SearchIndexStatus.
struct SearchIndexStatus {
    std::uint64_t indexed = 0; // stills whose recognised text is stored
    std::uint64_t pending = 0; // the other stills
    std::vector<std::string> applications;
    std::vector<std::string> tags;

    bool operator==(SearchIndexStatus const&) const = default;
};

}
