#pragma once

// The editor's side of delivering a finished export job: what the delivery is handed, the
// one background upload a delivery may leave running, and the user's upload command.

#include "core/library/domain.hpp"
#include "core/worker/channel.hpp"
#include "editor/export/request.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmox_editor::session {
class WebViewPort;
}

namespace velmox_editor::export_ {

// What a finished job hands to the delivery: the PNG's bytes, or the rendered file.
struct Deliverable {
    std::variant<std::vector<std::uint8_t>, std::filesystem::path> value;
};

// The one result a background upload thread sends: the text to show, or its failure.
using UploadResult = velmox::Result<std::string>;
using PendingUpload = velmox_core::worker::Receiver<UploadResult>;

// What a delivery did: finished with a text to show, or an upload left running.
struct SaveOutcome {
    std::variant<std::string, PendingUpload> value;
};

// The save action of the request, copied.
SaveAction delivery_action(PersistedExportRequest const& request);

// The capture as delivered: its size is the request's dimensions (each at least 1) when
// the request has them.
velmox_core::library::domain::Entry delivery_entry(PersistedExportRequest const& request,
    velmox_core::library::domain::Entry const& entry);

// The bytes of a PNG job's output ("could not read completed export {}" with the cause), or
// the output path of a media job.
velmox::Result<Deliverable> deliverable(PersistedExportRequest const& request, std::filesystem::path output);

// A finished delivery counts as a save and is shown; an upload replaces any upload already
// watched (whose result is then dropped) and the page hears it is uploading. Main thread.
void accept_save_outcome(session::WebViewPort& web_view, SaveOutcome outcome, std::uint64_t& saves,
    std::optional<PendingUpload>& pending);

enum class UploadPoll {
    Idle,
    Failed,
    Completed,
};

// Picks up the watched upload's result without waiting: a success counts as a save, and
// either way the page is told. Main thread.
UploadPoll poll_pending_upload(session::WebViewPort& web_view, std::uint64_t& saves, std::optional<PendingUpload>& pending);

}

namespace velmox_editor {

// The text of "upload-script.txt" in the library, as stored; empty when it is missing or
// unreadable. Fails only when the library cannot be opened. Any thread.
velmox::Result<std::string> configured_upload_script();

}
