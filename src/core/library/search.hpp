#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The gallery's search records: flags, filters, hits and the index summary.
namespace velmox_core::library::search {

// The system tags behind the two flags; user tags may never begin with "__velmox:".
inline constexpr char const* favorite_tag = "__velmox:favorite";
inline constexpr char const* retention_protected_tag = "__velmox:retention-protected";

inline constexpr std::size_t max_tag_chars = 40;
inline constexpr std::size_t max_tags = 24;
inline constexpr std::size_t max_query_chars = 500;
// A text query returns at most this many ranked hits.
inline constexpr std::size_t max_hits = 500;
// Recognised text of an older engine counts as missing.
inline constexpr std::int64_t ocr_engine_version = 1;

struct CaptureFlags {
    bool favorite = false;
    bool retention_protected = false;

    bool operator==(CaptureFlags const&) const = default;
};

// Absent, empty or blank texts set no filter.
struct SearchFilters {
    std::optional<std::string> created_after;  // YYYY-MM-DD, inclusive, local date
    std::optional<std::string> created_before; // YYYY-MM-DD, inclusive, local date
    std::optional<std::string> application;    // whole name, ASCII case ignored
    std::optional<std::string> window_title;   // part of the title, ASCII case ignored
    std::optional<std::string> kind;           // "still" or "video"
    bool favorite = false;
    bool retention_protected = false;
    std::vector<std::string> tags; // every one required
};

struct SearchHit {
    std::string id;
    double score = 0.0; // higher is better; 0.0 without a text query
    std::optional<std::string> snippet;

    bool operator==(SearchHit const&) const = default;
};

struct SearchIndexStatus {
    std::uint64_t indexed = 0;
    std::uint64_t pending = 0;
    std::vector<std::string> applications;
    std::vector<std::string> tags;

    bool operator==(SearchIndexStatus const&) const = default;
};

struct OcrCandidate {
    std::string id;
    std::string path; // absolute

    bool operator==(OcrCandidate const&) const = default;
};

// Collapses white space, drops blanks and ASCII-case duplicates (the first wins), refuses
// control characters, the reserved prefix, long tags and too many; sorted ignoring case.
velmox::Result<std::vector<std::string>> normalize_tags(std::vector<std::string> const& tags);

// Every run of letters, digits, "_" and "-" that holds a letter or digit becomes a quoted
// prefix phrase, all joined by AND; everything else only separates terms, so nothing the
// user types reaches the full-text syntax. None when the query has no term.
std::optional<std::string> quote_fts_terms(std::string_view query);

// Appends one condition per filter that is set, each with its own numbered placeholder
// after `preceding` parameters, and its value. Fails on a bad date, kind or tag.
velmox::Result<void> build_filters(SearchFilters const& filters, std::vector<std::string>& conditions,
    std::vector<std::string>& values, std::size_t preceding);

}
