#pragma once

#include "editor/session/ports.hpp"

#include <filesystem>
#include <optional>

// The two folders the page lets the user choose: where exports are saved and which folder
// screenshots are imported from. Main thread.
namespace velmox_editor::session::responses {

// Stores the folder as the export location, or clears it, then sends `saveLocation` with
// the folder now in effect; a failure is shown as a status line instead.
void save_export_location(WebViewPort& web_view, std::optional<std::filesystem::path> const& folder);

// The same for the screenshot folder and `screenshotDirectory`.
void save_screenshot_directory(WebViewPort& web_view, std::optional<std::filesystem::path> const& folder);

}
