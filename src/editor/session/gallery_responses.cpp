/*
 * Builds the page's `ocrProgress` and `screenshotImport` events and runs the two operations that
 * end in them: starting a recognition run and adding a scanned image to the library. Starting a
 * run clears the shared failure list, which GalleryJobs fills while it drains the worker and reads
 * at the end. An added image is turned into the page's JSON record before it is announced, so one
 * event carries both the outcome and the record.
 */
#include "editor/session/gallery_responses.hpp"

#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "editor/json/json.hpp"
#include "editor/session/bootstrap/bootstrap.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"
#include "editor/session/workers/ocr_worker.hpp"
#include "editor/session/workers/screenshot_import_worker.hpp"
#include "platform/log.hpp"

namespace velmox_editor::session::responses {

static constexpr char const* log_target = "velmox_editor::session::responses";

static std::string_view state_name(OcrState state)
{
    switch (state) {
    case OcrState::Indexing:
        return "indexing";
    case OcrState::Complete:
        return "complete";
    case OcrState::Error:
        return "error";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new state is left out.
    return "error";
}

void send_ocr_progress(WebViewPort& web_view, OcrState state, std::size_t done, std::size_t total, std::optional<std::string> const& error)
{
    // The order of the values is fixed: 3 of 10 without an error gives "indexing", 3, 10, null.
    emit_native_event(web_view, "ocrProgress",
        media::EventArguments().string(state_name(state)).number(done).number(total).string_or_null(error).take());
}

void start_ocr_index(WebViewPort& web_view, velmox_core::library::Library& library, workers::OcrWorker& worker,
    std::vector<std::string>& failures, OcrScope scope)
{
    // Cleared before the worker starts, so failures of an earlier run do not turn the end of this
    // one into an error.
    failures.clear();
    auto const started = [&]() -> velmox::Result<std::size_t> {
        auto candidates = TRY(library.ocr_candidates(scope == OcrScope::All));
        return worker.start(std::move(candidates));
    }();
    if (!started) {
        velmox::log::error(log_target, "could not start local OCR indexing: {}", started.error().full());
        send_ocr_progress(web_view, OcrState::Error, 0, 0, "Indexing could not start. Reopen the gallery and try again.");
        return;
    }
    // Zero means there was nothing to read, so completion is told at once below, after the index
    // status.
    if (*started > 0) {
        send_ocr_progress(web_view, OcrState::Indexing, 0, *started);
        return;
    }
    send_search_index_status(web_view, library);
    send_ocr_progress(web_view, OcrState::Complete, 0, 0);
}

static std::string_view state_name(ImportState state)
{
    switch (state) {
    case ImportState::Importing:
        return "importing";
    case ImportState::Imported:
        return "imported";
    case ImportState::Failed:
        return "failed";
    case ImportState::Complete:
        return "complete";
    }
    return "failed";
}

void send_screenshot_import(WebViewPort& web_view, std::string_view identity, std::string_view name, ImportState state,
    std::optional<std::string> const& entry, std::optional<std::string> const& error)
{
    // The places for entry and error are filled with null when absent, because the values have no
    // names and a gap would shift them. A failed import gives identity, name, "failed", null,
    // message. The entry goes in through json(), since string() would quote it as text.
    media::EventArguments arguments;
    arguments.string(identity).string(name).string(state_name(state));
    if (entry)
        arguments.json(*entry);
    else
        arguments.null();
    emit_native_event(web_view, "screenshotImport", arguments.string_or_null(error).take());
}

void finish_screenshot_import(WebViewPort& web_view, velmox_core::library::Library& library, bool development,
    screenshots::ScreenshotImportEvent const& event)
{
    // The event must hold Imported; std::get throws for another alternative.
    auto const& imported = std::get<screenshots::ScreenshotImportEvent::Imported>(event.value);
    velmox_core::library::domain::CaptureProvenance const provenance {
        velmox_core::library::domain::CaptureProvenance::ScreenshotDirectory { imported.provenance },
    };
    auto const added = library.add_with_provenance(imported.png, imported.width, imported.height, {}, provenance,
        velmox_core::filename::OffsetDateTime::now_local());
    // Tested before the general error path, which would report a file taken earlier as failed.
    if (!added && velmox_core::library::domain::ScreenshotAlreadyImported::is(added.error())) {
        send_screenshot_import(web_view, imported.identity, imported.name, ImportState::Imported);
        return;
    }
    auto const entry = [&]() -> velmox::Result<std::string> {
        // An error from the add also leaves through this lambda, so it shares the log line and the
        // failed message with the later steps.
        auto const& new_entry = TRY(added);
        auto const preferences = TRY(velmox_core::config::Preferences::load());
        auto const page = development ? bootstrap::PageSource::DevelopmentServer : bootstrap::PageSource::BuiltIn;
        auto const record = TRY(bootstrap::library_entry_json(library, new_entry, page, preferences, nullptr));
        return json::value_to_string(record);
    }();
    if (!entry) {
        velmox::log::error(log_target, "could not finish local screenshot import: {}", entry.error().full());
        send_screenshot_import(web_view, imported.identity, imported.name, ImportState::Failed, std::nullopt,
            fmt::format("Could not create the local capture: {}", entry.error().full()));
        return;
    }
    send_screenshot_import(web_view, imported.identity, imported.name, ImportState::Imported, *entry);
}

}
