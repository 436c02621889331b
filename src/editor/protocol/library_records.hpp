#pragma once

// Records of the capture library that the protocol decodes into and writes for the
// page. Where the library defines the record, this is an alias of it, so the protocol
// decodes straight into the library's type; the rest stand for the library's record of
// the same name (named beside each) until the library defines it.

#include "core/library/share_policy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox_editor::protocol {

// The share records are the library's own.
using velmox_core::library::domain::AgentMetadata;
using velmox_core::library::domain::AgentMetadataAnchor;
using velmox_core::library::domain::ShareCallout;
using velmox_core::library::domain::SharePolicy;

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
