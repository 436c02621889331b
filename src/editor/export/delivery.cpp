/*
 * Turns a finished export into what a delivery needs, then follows the delivery to its end.
 * accept_save_outcome either counts the save at once or parks the upload's receiver in `pending`,
 * and poll_pending_upload later empties that slot. The caller owns `saves` and `pending` and must
 * pass the same two to both functions. An upload is counted only when its success is picked up,
 * not when it starts.
 */
#include "editor/export/delivery.hpp"

#include "core/library/library.hpp"
#include "editor/export/file_text.hpp"
#include "editor/session/bootstrap/bootstrap.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <fstream>

namespace velmox_editor::export_ {

using velmox::fail;
using velmox::Result;
using velmox_core::library::domain::Entry;

static constexpr char const* log_target = "velmox_editor::export";

SaveAction delivery_action(PersistedExportRequest const& request)
{
    return request.action;
}

Entry delivery_entry(PersistedExportRequest const& request, Entry const& entry)
{
    // The copy keeps the caller's entry unchanged. A request for 0 x 720 is delivered as 1 x 720,
    // and without dimensions the entry keeps its own size.
    auto delivered = entry;
    if (request.dimensions) {
        delivered.width = std::max<std::uint32_t>(request.dimensions->first, 1);
        delivered.height = std::max<std::uint32_t>(request.dimensions->second, 1);
    }
    return delivered;
}

Result<Deliverable> deliverable(PersistedExportRequest const& request, std::filesystem::path output)
{
    // A media output is passed on by path without being opened, so a missing file is not noticed
    // here.
    if (std::holds_alternative<MediaPayload>(request.payload.value))
        return Deliverable { std::move(output) };
    // Cleared so that an older error cannot be taken for the cause of this read. If it is still 0
    // after a failure, the cause reads "read failed".
    errno = 0;
    auto const bytes = read_file_text(output);
    if (!bytes)
        return fail(fmt::format("could not read completed export {}", output.string()),
            velmox::Error { errno ? std::strerror(errno) : "read failed", {} });
    return Deliverable { std::vector<std::uint8_t>(bytes->begin(), bytes->end()) };
}

static void send_upload_progress(session::WebViewPort& web_view, std::string_view state, std::string_view message)
{
    session::responses::emit_native_event(web_view, "uploadProgress", session::media::EventArguments().string(state).string(message).take());
}

void accept_save_outcome(session::WebViewPort& web_view, SaveOutcome outcome, std::uint64_t& saves, std::optional<PendingUpload>& pending)
{
    // `saves` stays unchanged on this branch, since the upload may still fail.
    if (auto* upload = std::get_if<PendingUpload>(&outcome.value)) {
        pending.reset();
        pending.emplace(std::move(*upload));
        send_upload_progress(web_view, "uploading", "Uploading and copying link…");
        return;
    }
    ++saves;
    session::responses::notify(web_view, std::get<std::string>(outcome.value));
}

UploadPoll poll_pending_upload(session::WebViewPort& web_view, std::uint64_t& saves, std::optional<PendingUpload>& pending)
{
    if (!pending)
        return UploadPoll::Idle;
    auto received = pending->try_receive();
    if (std::holds_alternative<velmox_core::worker::ChannelEmpty>(received))
        return UploadPoll::Idle;
    // The slot is emptied before the result is examined, so success and failure are each reported
    // once and the next poll returns Idle.
    pending.reset();
    // Preset for the case where the channel holds neither "empty" nor a result. A result that was
    // sent replaces it.
    UploadResult result = fail("upload worker stopped before reporting a result");
    if (auto* sent = std::get_if<UploadResult>(&received))
        result = std::move(*sent);
    if (!result) {
        velmox::log::error(log_target, "background upload failed: {}", result.error().full());
        // The user sees only the outermost message, while the log line above has the full error.
        auto const text = fmt::format("Upload failed: {}", result.error().message);
        session::responses::notify(web_view, text);
        send_upload_progress(web_view, "error", text);
        return UploadPoll::Failed;
    }
    ++saves;
    session::responses::notify(web_view, *result);
    send_upload_progress(web_view, "complete", "Link copied. Upload complete.");
    return UploadPoll::Completed;
}

}

namespace velmox_editor {

velmox::Result<std::string> configured_upload_script()
{
    auto const library = TRY(velmox_core::library::Library::open_deferred());
    return session::bootstrap::read_upload_script(library);
}

}
