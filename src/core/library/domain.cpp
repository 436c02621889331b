/*
 * Translates between the capture library's domain values and their stored text, and holds the
 * checks that guard both directions. A row's nullable source columns enter through decode_source,
 * which demands the columns its provider needs, builds the matching variant alternative and passes
 * it to validate_provenance before returning it. Titles and times go the other way, brought into
 * their stored form. Bad input comes back as a failed Result, and a value that is merely absent as
 * an empty optional.
 */
#include "core/library/domain.hpp"

#include "core/filename/date_format.hpp"
#include "core/library/words.hpp"
#include "core/text/unicode.hpp"

#include <fmt/core.h>

namespace velmox_core::library::domain {

std::string_view kind_name(CaptureKind kind)
{
    return kind == CaptureKind::Video ? "video" : "still";
}

std::string_view CaptureProvenance::provider() const
{
    // These two texts must stay equal to the ones decode_source compares with, or a stored row
    // could no longer be decoded.
    return std::holds_alternative<S3>(source) ? "s3" : "screenshotDirectory";
}

static bool blank(std::string_view value)
{
    return text::trim_white_space(value).empty();
}

Result<void> validate_provenance(CaptureProvenance const& provenance)
{
    if (auto const* s3 = std::get_if<CaptureProvenance::S3>(&provenance.source)) {
        if (blank(s3->bucket))
            return velmox::fail("S3 provenance bucket cannot be empty");
        // A key of white space alone names a real object.
        if (s3->object_key.empty())
            return velmox::fail("S3 provenance key cannot be empty");
        if (blank(s3->region))
            return velmox::fail("S3 provenance region cannot be empty");
        return {};
    }
    // The S3 case has returned above, so std::get finds the screenshot alternative here.
    auto const& file = std::get<CaptureProvenance::ScreenshotDirectory>(provenance.source).file;
    // This refuses an empty path too, since it does not start with a slash.
    if (!file.path.starts_with('/'))
        return velmox::fail("screenshot provenance path must be absolute");
    return {};
}

static Result<std::uint64_t> to_unsigned(std::int64_t value)
{
    // Without this check a stored -1 would be cast to 18446744073709551615.
    if (value < 0)
        return velmox::fail("number too small to fit in target type");
    return static_cast<std::uint64_t>(value);
}

Result<std::optional<CaptureProvenance>> decode_source(SourceColumns const& columns)
{
    if (!columns.provider)
        return std::optional<CaptureProvenance> {};
    CaptureProvenance provenance;
    if (*columns.provider == "s3") {
        if (!columns.bucket)
            return velmox::fail("S3 source bucket is missing");
        if (!columns.object_key)
            return velmox::fail("S3 source key is missing");
        if (!columns.region)
            return velmox::fail("S3 source region is missing");
        // The version id and etag may be NULL and are passed on as they are.
        provenance.source = CaptureProvenance::S3 {
            *columns.bucket, *columns.object_key, *columns.region, columns.version_id, columns.etag
        };
    } else if (*columns.provider == "screenshotDirectory") {
        if (!columns.path)
            return velmox::fail("screenshot source path is missing");
        if (!columns.modified_ns)
            return velmox::fail("screenshot source modification time is missing");
        auto modified_ns = TRY(to_unsigned(*columns.modified_ns));
        if (!columns.source_bytes)
            return velmox::fail("screenshot source byte length is missing");
        auto source_bytes = TRY(to_unsigned(*columns.source_bytes));
        provenance.source = CaptureProvenance::ScreenshotDirectory { { *columns.path, modified_ns, source_bytes } };
    } else {
        return velmox::fail(fmt::format("unknown capture source provider in library database: {}", *columns.provider));
    }
    // The checks above only rule out NULL; a bucket of " " gets past them and is refused here.
    TRY(validate_provenance(provenance));
    return std::optional(std::move(provenance));
}

Result<std::optional<std::string>> normalize_capture_title(std::string_view title)
{
    // Stored titles travel to the editor and the cloud as JSON text, which must be UTF-8.
    if (text::to_utf8_lossy(title) != title)
        return velmox::fail("capture titles must be valid UTF-8");
    // The raw title is scanned, because collapsing first could turn a tab into a plain space and
    // hide it. The loop has no step of its own: next_scalar moves the position on.
    for (std::size_t position = 0; position < title.size();) {
        if (is_control_character(text::next_scalar(title, position)))
            return velmox::fail("capture titles cannot contain control characters");
    }
    auto normalized = collapse_white_space(title);
    if (normalized.empty())
        return std::optional<std::string> {};
    // The limit applies to the collapsed text: two words of 99 letters with ten spaces between
    // them count as 199 and pass.
    if (count_chars(normalized) > max_capture_title_chars)
        return velmox::fail(fmt::format("capture titles cannot exceed {} characters", max_capture_title_chars));
    return std::optional(std::move(normalized));
}

std::string rfc3339(filename::OffsetDateTime const& time)
{
    // Parsed once, on the first call. The unchecked dereference relies on this literal being a
    // valid format.
    static auto const format = *filename::DateFormat::parse("%Y-%m-%dT%H:%M:%S%.f%:z");
    return format.format(time);
}

std::string_view export_job_status_name(ExportJobStatus status)
{
    switch (status) {
    case ExportJobStatus::Queued:
        return "queued";
    case ExportJobStatus::Running:
        return "running";
    case ExportJobStatus::Failed:
        return "failed";
    case ExportJobStatus::Cancelled:
        return "cancelled";
    case ExportJobStatus::Completed:
        return "completed";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // about an unhandled status.
    return "queued";
}

}
