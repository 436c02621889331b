#pragma once

// The editor page: the copy written beside the library, the development page server
// that may stand in for it, and the script that hands the page its bootstrap record.

#include "core/library/library.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmox_editor::session::bootstrap {

// The page built into the executable.
std::string_view page_text();

// Where the page is written: "editor.html" in the library directory.
std::filesystem::path page_path(velmox_core::library::Library const& library);

// Replaces "editor.html" in the library directory with the built-in page and returns its
// path. The replacement is atomic, since an editor in another process may be loading the
// page at that moment. Fails with "could not write {path}" and the cause.
velmox::Result<std::filesystem::path> write_page(velmox_core::library::Library const& library);

// The one development page address this build accepts (an https address on this
// machine, fixed when Velmox is built).
std::string_view accepted_dev_url();

// The development page address from VELMOX_EDITOR_DEV_URL, or none when the variable is
// unset. Fails with "VELMOX_EDITOR_DEV_URL is not valid UTF-8", "invalid
// VELMOX_EDITOR_DEV_URL: {value}" or "VELMOX_EDITOR_DEV_URL must be {accepted} (got
// {value})": only the exact accepted address is loaded. Any thread.
velmox::Result<std::optional<std::string>> editor_dev_url();

// The script that runs at document start and leaves the record, compact JSON text, in
// document.documentElement.dataset.velmoxNativeBootstrap, waiting for the document
// element when it does not exist yet.
std::string bootstrap_script(std::string_view record_json);

// The page with the record handed over in its head, ahead of every script of the page: the
// record as a JSON script, which the parser keeps as text without running anything, and a
// script that moves that text to document.documentElement.dataset.velmoxNativeBootstrap and
// takes both scripts out of the document, so that the page finds what bootstrap_script would
// have left. Every "<" of the record is written \u003c, so that no text in it can end the
// script or the document's parsing of it. None when the page has no head.
std::optional<std::string> page_with_bootstrap(std::string_view page, std::string_view record_json);

}
