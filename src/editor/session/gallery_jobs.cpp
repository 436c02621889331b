/*
 * Moves results from the gallery's background workers to the library and the page, with one call
 * per kind of work. Recognition events store text and advance the progress, and the run's final
 * event turns the failures collected on the way into complete or error. Scanner events become
 * import messages, with the library add left to finish_screenshot_import. The scanner has to be
 * started before its drain does anything, while the other two workers exist with the struct.
 */
#include "editor/session/gallery_jobs.hpp"

#include "core/library/library.hpp"
#include "core/text/unicode.hpp"
#include "editor/session/gallery_responses.hpp"
#include "editor/session/responses.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace velmox_editor::session {

using responses::ImportState;
using screenshots::ScreenshotImportEvent;
using workers::OcrWorkerEvent;

static constexpr char const* log_target = "velmox_editor::session::pump";

void GalleryJobs::start()
{
    auto worker = screenshots::ScreenshotImportWorker::create();
    if (!worker) {
        velmox::log::error(log_target, "could not start screenshot import worker: {}", worker.error().full());
        return;
    }
    screenshot_import.emplace(std::move(*worker));
}

void GalleryJobs::poll_bulk_export(WebViewPort& web_view)
{
    // Two layers: an empty optional means there is nothing to report this turn, and inside it a
    // result holds either the copied count and folder or the error.
    auto const outcome = bulk_export.poll();
    if (!outcome)
        return;
    if (!*outcome) {
        velmox::log::error(log_target, "bulk original export failed: {}", outcome->error().full());
        responses::notify(web_view, fmt::format("Could not export selected originals: {}", outcome->error().full()));
        return;
    }
    auto const copied = (*outcome)->copied;
    responses::notify(web_view,
        fmt::format("Exported {} original{} to {}", copied, copied == 1 ? "" : "s", velmox_core::text::to_utf8_lossy((*outcome)->folder.string())));
}

void GalleryJobs::drain_ocr(WebViewPort& web_view, velmox_core::library::Library& library)
{
    for (auto& event : ocr.drain()) {
        if (std::holds_alternative<OcrWorkerEvent::Complete>(event.what)) {
            responses::send_search_index_status(web_view, library);
            // The list has grown since start_ocr_index cleared it. With 2 entries the page gets
            // the error state and "2 screenshots could not be indexed", with none it gets
            // complete.
            auto const failed = ocr_failures.size();
            if (failed == 0) {
                responses::send_ocr_progress(web_view, responses::OcrState::Complete, 0, 0);
                continue;
            }
            responses::send_ocr_progress(web_view, responses::OcrState::Error, 0, 0,
                fmt::format("{} screenshot{} could not be indexed. Re-index to try again.", failed, failed == 1 ? "" : "s"));
            continue;
        }
        // A failed recognition and a failed store end in the same result, so both are logged and
        // recorded in one place below.
        auto stored = [&]() -> velmox::Result<> {
            if (auto const* failed = std::get_if<OcrWorkerEvent::Failed>(&event.what))
                return velmox::fail(failed->message);
            return library.store_ocr_text(event.id, std::get<OcrWorkerEvent::Recognized>(event.what).text);
        }();
        if (!stored) {
            velmox::log::error(log_target, "could not index local screenshot text for {}: {}", event.id, stored.error().full());
            ocr_failures.push_back(fmt::format("{}: {}", event.id, stored.error().full()));
        }
        // Sent after a failure too, so the progress on the page moves past captures that could not
        // be indexed.
        responses::send_ocr_progress(web_view, responses::OcrState::Indexing, event.done, event.total);
    }
}

void GalleryJobs::drain_screenshot_import(WebViewPort& web_view, velmox_core::library::Library& library, bool development)
{
    if (!screenshot_import)
        return;
    for (auto const& event : screenshot_import->drain()) {
        std::visit(
            [&]<typename Step>(Step const& step) {
                if constexpr (std::is_same_v<Step, ScreenshotImportEvent::Importing>) {
                    responses::send_screenshot_import(web_view, step.identity, step.name, ImportState::Importing);
                } else if constexpr (std::is_same_v<Step, ScreenshotImportEvent::Imported>) {
                    // Takes the whole event, because finish_screenshot_import unpacks the variant
                    // itself.
                    responses::finish_screenshot_import(web_view, library, development, event);
                } else if constexpr (std::is_same_v<Step, ScreenshotImportEvent::Failed>) {
                    responses::send_screenshot_import(web_view, step.identity, step.name, ImportState::Failed, std::nullopt, step.message);
                } else {
                    // What remains is the end of the scan. An alternative added to the variant
                    // later would also land here, and clear `scan_running`, unless it gets its own
                    // branch.
                    responses::send_screenshot_import(web_view, screenshots::directory_scan_identity, screenshots::directory_scan_name,
                        ImportState::Complete);
                    scan_running = false;
                }
            },
            event.value);
    }
}

}
