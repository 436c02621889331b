#pragma once

#include "core/filename/date_format.hpp"
#include "core/library/capture_metadata.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmox_core::filename {
struct TemplateContext;
}

namespace velmox_core {
using velmox::Result;
}

// The value records of the capture library and the pure rules that go with them.
namespace velmox_core::library::domain {

using library::CaptureMetadata;

enum class CaptureKind {
    Still,
    Video,
};

// "still" or "video", as stored.
std::string_view kind_name(CaptureKind kind);

// One version of a file in the screenshot folder.
struct ScreenshotProvenance {
    std::string path; // absolute, every symbolic link resolved
    std::uint64_t modified_ns = 0;
    std::uint64_t source_bytes = 0;

    struct OfFile;
    // The provenance of a file on disk and its creation time (birth time, else the
    // modification time). Fails with "could not resolve {}", "could not inspect {}",
    // "could not read the modification time of {}", "file modification time is before
    // the Unix epoch" or "file modification time is too large". Any thread.
    static Result<OfFile> of_file(std::filesystem::path const& path);

    bool operator==(ScreenshotProvenance const&) const = default;
};

struct ScreenshotProvenance::OfFile {
    ScreenshotProvenance provenance;
    filename::OffsetDateTime created; // in the local time zone
};

// Where an imported capture came from.
struct CaptureProvenance {
    struct S3 {
        std::string bucket;
        std::string object_key;
        std::string region;
        std::optional<std::string> version_id;
        std::optional<std::string> etag;

        bool operator==(S3 const&) const = default;
    };
    struct ScreenshotDirectory {
        ScreenshotProvenance file;

        bool operator==(ScreenshotDirectory const&) const = default;
    };

    std::variant<S3, ScreenshotDirectory> source;

    // The `capture_sources.provider` text: "s3" or "screenshotDirectory".
    std::string_view provider() const;

    bool operator==(CaptureProvenance const&) const = default;
};

// An optional value kept behind a pointer, with the value semantics of std::optional:
// copies are deep and two are equal when both are empty or both values are equal.
// For members that are large and rarely set, so that the record holding them stays small.
template<typename T>
class OutOfLine {
public:
    OutOfLine() = default;
    OutOfLine(std::nullopt_t) { }
    OutOfLine(T value)
        : m_value(std::make_unique<T>(std::move(value)))
    {
    }
    OutOfLine(std::optional<T> value)
    {
        if (value)
            m_value = std::make_unique<T>(std::move(*value));
    }
    OutOfLine(OutOfLine const& other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {
    }
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(OutOfLine const& other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }
    T const& operator*() const { return *m_value; }
    T& operator*() { return *m_value; }
    T const* operator->() const { return m_value.get(); }
    T* operator->() { return m_value.get(); }
    T const& value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    void reset() { m_value.reset(); }

    operator std::optional<T>() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    bool operator==(OutOfLine const& other) const
    {
        if (!m_value || !other.m_value)
            return !m_value && !other.m_value;
        return *m_value == *other.m_value;
    }
    bool operator==(std::nullopt_t) const { return !m_value; }
    bool operator==(T const& other) const { return m_value && *m_value == other; }
    bool operator==(std::optional<T> const& other) const
    {
        if (!m_value || !other)
            return !m_value && !other;
        return *m_value == *other;
    }

private:
    std::unique_ptr<T> m_value;
};

// One capture of the library.
struct Entry {
    std::string id;
    std::string created; // RFC 3339 local time with its UTC offset, as stored
    std::string file;    // library-relative path, valid by files::checked_library_path
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    CaptureKind kind = CaptureKind::Still;
    std::optional<std::string> source_app;
    std::optional<std::string> window_title;
    std::optional<std::uint32_t> source_window_id;
    std::optional<std::string> title;
    // Out of line: a list of a hundred thousand entries, almost none imported, would
    // otherwise carry an empty provenance of two hundred bytes in each.
    OutOfLine<CaptureProvenance> provenance;

    // The name shown for a capture without a title, rendered from the display-name
    // template with the local creation time (now when `created` is not RFC 3339), the
    // file's extension (else the kind's) and the first 10 characters of the id's last
    // hyphen-separated part as hash. Never fails.
    std::string generated_display_name(std::string_view display_name_template) const;
    // The values its templates are rendered with: the local creation time (now when `created`
    // is not RFC 3339), the file's extension (else the kind's), the metadata, the size, and as
    // hash the id's last hyphen-separated part.
    filename::TemplateContext template_context() const;

    bool operator==(Entry const&) const = default;
};

// A capture deleted from the database whose files are still to be removed.
struct RemovedCapture {
    Entry entry;
    std::optional<std::string> thumbnail; // library-relative path of its thumbnail file
};

// The error that marks a screenshot-folder file as already in the library; callers tell
// it apart by this type, never by its text.
struct ScreenshotAlreadyImported {
    static constexpr std::string_view message = "screenshot was already imported";

    static velmox::Error error() { return velmox::Error { std::string(message), {} }; }
    // Whether a failure is this one, and not merely a failure that mentions it.
    static bool is(velmox::Error const& error) { return error.message == message && error.causes.empty(); }
};

// The provenance columns of one entry row, all NULL when the capture has none.
struct SourceColumns {
    std::optional<std::string> provider;
    std::optional<std::string> bucket;
    std::optional<std::string> object_key;
    std::optional<std::string> region;
    std::optional<std::string> version_id;
    std::optional<std::string> etag;
    std::optional<std::string> path;
    std::optional<std::int64_t> modified_ns;
    std::optional<std::int64_t> source_bytes;
};

// Turns a row's provenance columns into a validated provenance, none without a provider.
Result<std::optional<CaptureProvenance>> decode_source(SourceColumns const& columns);

// Checks what the database's own constraint cannot: non-blank S3 names and an absolute path.
Result<void> validate_provenance(CaptureProvenance const& provenance);

// The instant of an RFC 3339 text ("2026-03-01T10:00:00.123+02:00", also with "Z"); none
// when it does not parse.
std::optional<filename::Instant> parse_rfc3339(std::string_view text);

// The time as the library stores it: RFC 3339 local time with its offset, the fraction
// only as long as it needs to be (3, 6 or 9 digits, or none).
std::string rfc3339(filename::OffsetDateTime const& time);

// The text after the file name's last "." when that dot is not its first character and
// the name is not ".."; empty when the name ends in a dot, none when it is not UTF-8.
std::optional<std::string> file_extension(std::string_view file);

// A file in the screenshot folder that is already in the library.
struct ScreenshotImport {
    std::string path;
    std::uint64_t modified_ns = 0;
    std::uint64_t source_bytes = 0;

    bool operator==(ScreenshotImport const&) const = default;
};

// The cached thumbnail of a capture.
struct Thumbnail {
    std::string capture_id;
    std::string file; // library-relative
    std::string updated_at;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(Thumbnail const&) const = default;
};

enum class ExportJobKind {
    Still,
    Video,
};

enum class ExportJobStatus {
    Queued,
    Running,
    Failed,
    Cancelled,
    Completed,
};

std::string_view export_job_status_name(ExportJobStatus status);

// One durable export job; its request and output files live in "export-jobs".
struct ExportJob {
    std::string id; // hyphenated lower-case UUID
    std::optional<std::string> capture_id;
    ExportJobKind kind = ExportJobKind::Still;
    ExportJobStatus status = ExportJobStatus::Queued;
    std::string created;
    std::string updated_at;
    std::string extension;
    std::string request_file; // library-relative
    std::string output_file;  // library-relative
    std::uint32_t attempt_count = 0;
    std::optional<std::string> last_error;

    bool operator==(ExportJob const&) const = default;
};

inline constexpr std::size_t max_capture_title_chars = 200;

// The one rule for user-given titles: no control characters, white space collapsed to
// single spaces, at most 200 characters. Absent when nothing is left.
Result<std::optional<std::string>> normalize_capture_title(std::string_view text);

}
