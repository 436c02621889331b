#pragma once

#include "editor/session/ports.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::library {
class Library;
}
namespace velmox_editor::session::workers {
class OcrWorker;
}
namespace velmox_editor::session::screenshots {
struct ScreenshotImportEvent;
}

// How the session answers the gallery about text recognition and screenshot imports. None of
// these fails: a failure is logged and told to the page. Main thread.
namespace velmox_editor::session::responses {

enum class OcrScope {
    Pending, // stills without current recognised text
    All,
};

enum class OcrState {
    Indexing,
    Complete,
    Error,
};

// `ocrProgress` [state, done, total, error or null].
void send_ocr_progress(WebViewPort& web_view, OcrState state, std::size_t done, std::size_t total,
    std::optional<std::string> const& error = std::nullopt);

// Starts a recognition run over the library's candidates and tells the page: "indexing" with
// their number, or the index status and "complete" when there is nothing to read. `failures`
// (the captures of the run that could not be read) starts empty.
void start_ocr_index(WebViewPort& web_view, velmox_core::library::Library& library, workers::OcrWorker& worker,
    std::vector<std::string>& failures, OcrScope scope);

enum class ImportState {
    Importing,
    Imported,
    Failed,
    Complete,
};

// `screenshotImport` [identity, name, state, entry or null, error or null]; `entry` is the
// page's record of the capture, already written as JSON.
void send_screenshot_import(WebViewPort& web_view, std::string_view identity, std::string_view name, ImportState state,
    std::optional<std::string> const& entry = std::nullopt, std::optional<std::string> const& error = std::nullopt);

// Adds an image read from the screenshot folder to the library and tells the page: "imported"
// with its entry, "imported" without one when the file was taken before, or "failed".
void finish_screenshot_import(WebViewPort& web_view, velmox_core::library::Library& library, bool development,
    screenshots::ScreenshotImportEvent const& imported);

}
