#pragma once

#include "editor/export/delivery.hpp"
#include "editor/export/runner.hpp"
#include "editor/session/ports.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>

namespace velmox_core::library {
class Library;
}
namespace velmox_editor::session::commands {
class CloudShares;
}

// An editor session: the editor window with the page, run on the main thread of the
// command that opens it, until the user closes it or another editor takes over.
namespace velmox_editor::session {

struct EditorRequest {
    // Index of the library entry the page shows first; every opener passes 0.
    std::uint64_t start_index = 0;
    bool gallery = false;
    bool settings = false;
    bool cloud_credential_stored = false;
};

// The follow-up the page asked for.
enum class NextCapture : std::uint8_t {
    Still = 0,
    Recording = 1,
    None = 2,
};

struct EditorOutcome {
    std::uint64_t saves = 0;
    NextCapture next = NextCapture::None;
    bool quit = false;

    bool operator==(EditorOutcome const&) const = default;
};

// What the opener hands through to the delivery of every completed export. The session
// never looks inside; each kind of opener derives its own.
class DeliveryContext {
public:
    virtual ~DeliveryContext() = default;
    // The cloud client's share calls, when the opener has one.
    virtual commands::CloudShares* cloud_shares() { return nullptr; }

    // Delivers a completed export as the opener's options say: saved, copied, handed to a
    // script, or (with an upload) uploaded on a thread of its own whose one result the session
    // collects later. The entry carries the export's size. Main thread.
    virtual velmox::Result<export_::SaveOutcome> deliver_editor_export(velmox_core::library::domain::Entry const& entry,
        export_::Deliverable deliverable, std::optional<export_::UploadAction> const& upload);

    // Where the export queue's worker finds the media engine.
    virtual export_::EngineSource media_engine();
};

// Opens the editor on the library and runs it until it ends. Fails, leaving nothing
// shown, with "the editor must run on the main thread", the page's or bootstrap's errors,
// the host's ("could not load VelmoxEditorHost: …") or the ownership claim's. Main thread.
velmox::Result<EditorOutcome> open_editor_session(velmox_core::library::Library& library, EditorRequest const& request,
    DeliveryContext& delivery);

// Loads the editor's host, the web engine's and the toolkit's libraries (a good part of an
// opening), ahead of a session, so that the caller can do other work on another thread
// meanwhile; a host that cannot be loaded fails the session later as it would have. Main thread.
void load_editor_host();

// The same over any platform; open_editor_session uses desktop_platform().
velmox::Result<EditorOutcome> open_editor_session(PlatformPort& platform, velmox_core::library::Library& library,
    EditorRequest const& request, DeliveryContext& delivery);

}
