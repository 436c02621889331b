/*
 * Turns the worker's results into native events for the page. Listings are only written out as
 * JSON, while a downloaded image is first added to the library and the page gets the resulting
 * entry. Each event starts with the request id and ends with the error text, or null on success,
 * so arguments must be appended in a fixed order.
 */
#include "editor/session/s3/responses.hpp"

#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "editor/json/json.hpp"
#include "editor/json/page_records.hpp"
#include "editor/session/bootstrap/bootstrap.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"
#include "editor/session/s3/worker.hpp"
#include "platform/log.hpp"

#include <fmt/core.h>

namespace velmox_editor::session::responses {

static constexpr char const* log_target = "velmox_editor::session::responses";

void send_s3_buckets(WebViewPort& web_view, std::uint64_t request_id, std::expected<std::vector<s3::S3Bucket>, std::string> const& buckets)
{
    std::string list;
    // A failure writes an empty span, which keeps the list argument in its place before the error.
    json::write_s3_buckets(list, buckets ? std::span<s3::S3Bucket const>(*buckets) : std::span<s3::S3Bucket const>());
    media::EventArguments arguments;
    arguments.number(request_id).json(list);
    if (buckets)
        arguments.null();
    else
        arguments.string(buckets.error());
    emit_native_event(web_view, "s3Buckets", arguments.take());
}

void send_s3_objects(WebViewPort& web_view, std::uint64_t request_id, std::string_view bucket, std::string_view region,
    std::string_view prefix, std::expected<s3::S3ObjectPage, std::string> const& page)
{
    media::EventArguments arguments;
    arguments.number(request_id).string(bucket).string(region).string(prefix);
    if (!page) {
        // Four arguments follow the four above, as on success: prefixes, objects, token and error.
        // The page can read them by position either way.
        arguments.json("[]").json("[]").null().string(page.error());
        emit_native_event(web_view, "s3Objects", arguments.take());
        return;
    }
    std::string objects;
    json::write_s3_objects(objects, page->objects);
    arguments.json(json::value_to_string(json::strings_to_array(page->prefixes))).json(objects).string_or_null(page->next_continuation_token).null();
    emit_native_event(web_view, "s3Objects", arguments.take());
}

// The steps run in order and the first failure ends them. A failed download returns before the
// library is touched, and its text takes the same route as an error from adding the image or
// loading the preferences.
static velmox::Result<bootstrap::EditorLibraryEntry> add_to_library(velmox_core::library::Library& library, bool development,
    std::expected<s3::S3ImportedImage, std::string> const& image)
{
    if (!image)
        return velmox::fail(image.error());
    // The time passed is that of the import, not the object's last-modified time, which the
    // downloaded image does not carry.
    auto const entry = TRY(library.add_with_provenance(image->png, image->width, image->height, {},
        velmox_core::library::domain::CaptureProvenance { image->provenance }, velmox_core::filename::OffsetDateTime::now_local()));
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    auto const page = development ? bootstrap::PageSource::DevelopmentServer : bootstrap::PageSource::BuiltIn;
    return bootstrap::library_entry_json(library, entry, page, preferences, nullptr);
}

// A failed download is reported like a capture that could not be filed: the page shows one
// kind of import failure.
void finish_s3_import(WebViewPort& web_view, velmox_core::library::Library& library, bool development, std::uint64_t request_id,
    std::expected<s3::S3ImportedImage, std::string> const& image)
{
    media::EventArguments arguments;
    // Added before the outcome is known. Both branches then append exactly two arguments: null and
    // a message, or the entry and null.
    arguments.number(request_id);
    auto const entry = add_to_library(library, development, image);
    if (!entry) {
        velmox::log::error(log_target, "could not finish S3 image import: {}", entry.error().full());
        emit_native_event(web_view, "s3Import",
            arguments.null().string(fmt::format("Could not create the local capture: {}", entry.error().full())).take());
        return;
    }
    emit_native_event(web_view, "s3Import", arguments.json(json::value_to_string(*entry)).null().take());
}

}
