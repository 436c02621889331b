#pragma once

#include "editor/session/ports.hpp"
#include "editor/session/workers/bulk_export_worker.hpp"
#include "editor/session/workers/ocr_worker.hpp"
#include "editor/session/workers/screenshot_import_worker.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmox_core::library {
class Library;
}

namespace velmox_editor::session {

// The gallery's background work that the session loop owns for the whole session: the
// text-recognition runs, the screenshot-folder scanner and the bulk export. The loop drains each once per turn and answers the page; the
// gallery commands start them. Main thread.
struct GalleryJobs {
    workers::OcrWorker ocr {};
    // One "{capture}: {error}" line per capture of the current run whose text could not be indexed.
    std::vector<std::string> ocr_failures {};
    // None when its thread could not start.
    std::optional<screenshots::ScreenshotImportWorker> screenshot_import {};
    // A scan was asked for and has not reported completion.
    bool scan_running = false;

    gallery::BulkExportWorker bulk_export {};

    // Starts the screenshot scanner; a failure is logged and leaves it absent.
    void start();

    // Tells the page how a finished bulk export ended.
    void poll_bulk_export(WebViewPort& web_view);
    // Stores each recognised text and tells the page how far the run is.
    void drain_ocr(WebViewPort& web_view, velmox_core::library::Library& library);
    // Adds each image the scanner read to the library and tells the page every step.
    void drain_screenshot_import(WebViewPort& web_view, velmox_core::library::Library& library, bool development);
};

}
