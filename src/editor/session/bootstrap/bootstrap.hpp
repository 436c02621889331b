#pragma once

// The record the editor page starts from, and the page's form of a library entry.

#include "core/config/preferences.hpp"
#include "core/json/value.hpp"
#include "core/library/cloud_upload.hpp"
#include "core/library/library.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox_editor::session::bootstrap {

using velmox_core::json::Value;
// The bootstrap record and the page's record of one capture are JSON objects, written
// with their members in ascending byte order of their names (json::value_to_string).
using EditorBootstrap = Value;
using EditorLibraryEntry = Value;

// Where the page comes from: the page built into the executable, written beside the
// library, or the development page server. Paths given to a development page are
// absolute and prefixed "/@fs/", since it does not live in the library.
enum class PageSource {
    BuiltIn,
    DevelopmentServer,
};

// What the session opener asks for.
struct BootstrapRequest {
    std::uint64_t start_index = 0;
    bool gallery = false;
    bool settings = false;
    // A cloud credential is stored; without one managed cloud sharing is not configured.
    bool cloud_credential_stored = false;
    // The screen permission when the caller has asked already; unset, it is asked here.
    std::optional<bool> screen_recording_granted;
};

// The bootstrap record. Fails with the preferences', the search index's and the entry
// list's errors unchanged, or with the default folder's ("HOME is not set"). Reads the font list, the screen permission unless given (a round trip to the X server)
// and the update state. Any thread that may use the library.
velmox::Result<EditorBootstrap> editor_bootstrap(velmox_core::library::Library& library, BootstrapRequest const& request, PageSource page);

// The same record as compact JSON text, as json::value_to_string writes it but in the form the
// page's attribute takes it (append_attribute_json: "'", "&" and non-ASCII characters as \u
// escapes), in pieces that joined make the text: a large library's runs to tens of megabytes,
// whose entries a few threads write a batch each. Fails as editor_bootstrap does.
velmox::Result<std::vector<std::string>> editor_bootstrap_json(velmox_core::library::Library& library, BootstrapRequest const& request,
    PageSource page);

// Every library entry in the library's order (newest first), each with its newest
// upload record that is not "deleted". The first entry that cannot be converted fails
// the whole list with its error. Reads the thumbnails, tags and flags of the whole library
// at once, so the list costs a few queries however many captures there are.
velmox::Result<velmox_core::json::Array> library_json(velmox_core::library::Library& library, PageSource page,
    velmox_core::config::Preferences const& preferences);

// One entry as the page sees it. Fails with the library's errors reading the thumbnail,
// tags or flags, and for a development page with "invalid library-relative path {}"
// when a stored path would leave the library.
velmox::Result<EditorLibraryEntry> library_entry_json(velmox_core::library::Library& library, velmox_core::library::domain::Entry const& entry,
    PageSource page, velmox_core::config::Preferences const& preferences,
    velmox_core::library::domain::CloudUpload const* upload);

// The whole text of "upload-script.txt" in the library directory; empty when the file
// is missing, unreadable or not UTF-8. Never fails.
std::string read_upload_script(velmox_core::library::Library const& library);

}
