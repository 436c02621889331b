#pragma once

// The editor page: the copy written beside the library, the development page server
// that may stand in for it, and the script that hands the page its bootstrap record.

#include "core/library/library.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmox_editor::session::bootstrap {

// The page built into the executable.
std::string_view page_text();

// Where the page is written: "editor.html" in the library directory.
std::filesystem::path page_path(velmox_core::library::Library const& library);

// Replaces "editor.html" in the library directory with the built-in page and returns its
// path. The replacement is atomic, since an editor in another process may be loading the
// page at that moment. A page already there as this writes it, a private file holding the
// same text, is left as it is. Fails with "could not write {path}" and the cause.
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
// element when it does not exist yet. The record may come in pieces, which joined make its text.
std::string bootstrap_script(std::span<std::string const> record_json);
std::string bootstrap_script(std::string_view record_json);

// The page with the record handed over in its <html> tag, as the attribute
// data-velmox-native-bootstrap, which the parser sets as it makes the document element, before
// any script runs: the page finds what bootstrap_script would have left, and no script of the
// page's size has to be parsed or run to put it there. In the attribute every "'", "&" and
// non-ASCII character of the record is a \u escape, so nothing in it ends the attribute or reads
// as a character reference. The record comes either as JSON text, escaped here, or as pieces
// already in the attribute's form (append_attribute_json) that joined make it, as
// editor_bootstrap_json writes a large library's record of tens of megabytes: those are copied
// as they are. None when the page's first tag is not <html>.
std::optional<std::string> page_with_bootstrap(std::string_view page, std::span<std::string const> attribute_json);
std::optional<std::string> page_with_bootstrap(std::string_view page, std::string_view record_json);

// Appends JSON text in the form the record takes in that attribute: the same JSON, with every
// "'", "&" and non-ASCII character a \u escape and ill-formed bytes read as U+FFFD, as decoding
// the page would read them. Text already in that form is appended as it is.
void append_attribute_json(std::string& out, std::string_view json);

}
