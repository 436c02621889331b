/*
 * Takes a save, upload or media export from the page's command through a durable queue to
 * delivery, while the editor window is hidden. Starting an export queues the job and keeps its id
 * in m_background; polling the queue hands each outcome to finish, which reports a failure or
 * cancellation and brings the window back, or goes on to deliver. A delivery that uploads leaves
 * its upload in m_pending_upload, which poll_upload watches and which holds back the queue
 * meanwhile. start must run first to create m_queue, and the other methods check for its absence.
 */
#include "editor/session/exports/export_handoff.hpp"

#include "core/library/library.hpp"
#include "editor/export/library_path.hpp"
#include "editor/protocol/message.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"
#include "platform/log.hpp"

#include <fmt/core.h>

namespace velmox_editor::session::pump {

using protocol::Message;
using velmox::Result;
using velmox_editor::export_jobs::ExportJobOutcome;

static constexpr char const* log_target = "velmox_editor::session::pump";

static void send_export_progress(WebViewPort& web_view, std::string_view state, std::string_view message,
    std::optional<std::string> const& job_id)
{
    responses::emit_native_event(web_view, "exportProgress",
        media::EventArguments().string(state).string(message).string_or_null(job_id).take());
}

void reopen_background_editor(WindowPort& window, WebViewPort& web_view, bool superseded)
{
    // A superseded editor stays hidden, whatever became of its export.
    if (superseded)
        return;
    window.show();
    web_view.focus();
}

void restore_failed_background_export(std::string_view job_id, BackgroundExport& background, WindowPort& window,
    WebViewPort& web_view, bool superseded)
{
    // Only the job the window was hidden for may bring it back. Another job, such as one resumed
    // from an earlier run, leaves the window alone, and an empty background matches no id.
    if (background != job_id)
        return;
    // Clearing it also lets the next export in, since enqueue_background_export refuses while it
    // is set.
    background.reset();
    reopen_background_editor(window, web_view, superseded);
}

void enqueue_background_export(WebViewPort& web_view, WindowPort& window, velmox_core::library::Library& library,
    export_jobs::ExportQueue* queue, std::string const& capture_id, export_::PersistedExportRequest const& request,
    BackgroundExport& background)
{
    if (background) {
        responses::notify(web_view, "A save or upload is already running.");
        return;
    }
    if (!library.entry(capture_id)) {
        responses::notify(web_view, "That capture is no longer in the library.");
        return;
    }
    if (!queue) {
        responses::notify(web_view, "Export queue is unavailable. Reopen Velmox and try again.");
        return;
    }
    // On failure the window is still visible and no background job is recorded, so the user can
    // try again at once.
    auto const job = export_jobs::queue_background_export(*queue, library, capture_id, request);
    if (!job) {
        velmox::log::error(log_target, "could not enqueue export: {}", job.error().full());
        send_export_progress(web_view, "failed", fmt::format("Could not queue export: {}. Reopen Velmox and try again.", job.error().message),
            std::nullopt);
        return;
    }
    // The new job may already be running or may wait behind another, and the page is told which.
    if (queue->running_job() == job->id)
        send_export_progress(web_view, "running", "Exporting in the background…", job->id);
    else
        send_export_progress(web_view, "queued", "Export queued. It will start when the current export finishes.", job->id);
    // Hiding waits until the job is accepted; each earlier return leaves the editor on screen with
    // its message.
    window.hide();
    background = job->id;
}

std::optional<export_::UploadAction> delivery_request(export_::SaveAction const& action)
{
    // An empty result stands for a plain save, and deliver passes it on as no upload.
    if (auto const* upload = std::get_if<export_::UploadAction>(&action.value))
        return *upload;
    return std::nullopt;
}

static std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(std::optional<std::uint32_t> width,
    std::optional<std::uint32_t> height)
{
    // One side alone is dropped: a width of 800 without a height yields no dimensions.
    if (width && height)
        return std::pair { *width, *height };
    return std::nullopt;
}

static export_::PersistedExportRequest still_request(Message::EditedStill const& still, export_::SaveAction action)
{
    return { 2, std::move(action), dimensions(still.width, still.height),
        { export_::PngPayload { still.png, { still.compression } } } };
}

template<typename Command>
static export_::SaveAction mode_action(Command const& command)
{
    // Any mode other than "upload" becomes a plain save. Dispatch makes the same comparison for
    // start_export's uploads flag, so the two must stay in step.
    if (command.mode == "upload")
        return { export_::UploadAction { command.script, command.markdown_text, command.share_policy } };
    return { export_::SaveAction::Save {} };
}

ExportHandoff::ExportHandoff(Ports ports)
    : m_ports(ports)
{
}

void ExportHandoff::start()
{
    // On failure m_queue stays empty: polling then does nothing, and later exports are refused
    // with a message.
    auto queue = export_jobs::ExportQueue::create(m_ports.library, m_ports.delivery.media_engine());
    if (!queue) {
        velmox::log::error(log_target, "could not start durable export queue: {}", queue.error().full());
        responses::notify(m_ports.web_view, fmt::format("Export queue unavailable: {}. Reopen Velmox to retry.", queue.error().message));
        return;
    }
    m_queue.emplace(std::move(*queue));
    auto const requeued = m_queue->requeued();
    if (requeued == 0)
        return;
    // The count sets the plural: 1 reads "1 export" and 3 reads "3 exports".
    send_export_progress(m_ports.web_view, "queued",
        fmt::format("Resuming {} export{} interrupted when Velmox closed.", requeued, requeued == 1 ? "" : "s"), m_queue->running_job());
}

// m_hidden marks a window hidden for an upload, as m_background does for a queued job; poll_upload
// acts only on the former.
void ExportHandoff::hide_until_done()
{
    m_ports.window.hide();
    m_hidden = true;
}

SessionEnd ExportHandoff::poll_upload()
{
    auto const answer = export_::poll_pending_upload(m_ports.web_view, m_ports.outcome.saves, m_pending_upload);
    // A failed upload shows the editor again and clears m_hidden, so the next poll does not end
    // the session. When superseded, the failure falls through to the test below and the window
    // stays hidden.
    if (m_hidden && answer == export_::UploadPoll::Failed && !m_ports.superseded) {
        reopen_background_editor(m_ports.window, m_ports.web_view, false);
        m_hidden = false;
        return SessionEnd::No;
    }
    // Only a hidden editor ends this way; a visible one stays open after its upload.
    if (m_hidden && !busy())
        return SessionEnd::Yes;
    return SessionEnd::No;
}

SessionEnd ExportHandoff::poll_queue(std::optional<std::uint32_t> commits)
{
    // Finishing a job can write m_pending_upload, so no further job is polled while an upload
    // still occupies it.
    if (m_pending_upload || !m_queue)
        return SessionEnd::No;
    // An idle queue can only find a job after something wrote to the library, this session or
    // another process; until then, looking again would cost a statement and a read
    // transaction on every turn.
    bool const idle = !m_queue->running_job();
    // With m_idle_at at 41, a count of 41 skips the poll and 42 does not. A missing count never
    // skips.
    if (idle && commits && commits == m_idle_at)
        return SessionEnd::No;
    // Cleared before polling so that an error or an outcome makes the next turn look again.
    m_idle_at.reset();
    auto polled = m_queue->poll(m_ports.library, export_jobs::StartNext::Yes);
    if (!polled) {
        velmox::log::error(log_target, "could not poll durable export queue: {}", polled.error().full());
        send_export_progress(m_ports.web_view, "failed",
            fmt::format("Export queue failed: {}. Reopen Velmox to retry.", polled.error().message), m_queue->running_job());
        return SessionEnd::No;
    }
    if (!*polled) {
        // Remembered only when the poll found nothing and nothing runs. The value is the count
        // handed in before the poll, not one read afterwards.
        if (!m_queue->running_job())
            m_idle_at = commits;
        return SessionEnd::No;
    }
    return finish(std::move(**polled));
}

void ExportHandoff::announce_running()
{
    // Tells the page once per job: m_announced holds the last id reported, and it is emptied when
    // nothing runs.
    auto running = m_queue ? m_queue->running_job() : std::nullopt;
    if (!running) {
        m_announced.reset();
        return;
    }
    if (running == m_announced)
        return;
    send_export_progress(m_ports.web_view, "running", "Exporting in the background…", running);
    m_announced = std::move(running);
}

void ExportHandoff::restore(std::string_view job_id)
{
    restore_failed_background_export(job_id, m_background, m_ports.window, m_ports.web_view, m_ports.superseded);
}

void ExportHandoff::forget_files(std::string const& job_id)
{
    // The lambda gives TRY somewhere to return to, so a failed lookup ends up in the warning
    // below. A job that is no longer recorded counts as nothing to remove.
    auto const removed = [&]() -> Result<bool> {
        auto const job = TRY(m_ports.library.export_job(job_id));
        return job ? m_ports.library.remove_finished_export_job_files(*job) : false;
    }();
    if (!removed)
        velmox::log::warn(log_target, "could not remove the files of export job {}: {}", job_id, removed.error().full());
}

SessionEnd ExportHandoff::finish(ExportJobOutcome outcome)
{
    if (auto const* cancelled = std::get_if<ExportJobOutcome::Cancelled>(&outcome.value)) {
        forget_files(cancelled->job.id);
        send_export_progress(m_ports.web_view, "cancelled", "Export cancelled.", std::nullopt);
        restore(cancelled->job.id);
        return SessionEnd::No;
    }
    if (auto const* failed = std::get_if<ExportJobOutcome::Failed>(&outcome.value)) {
        send_export_progress(m_ports.web_view, "failed", fmt::format("Export failed: {}. Adjust the export and try again.", failed->message),
            std::nullopt);
        responses::notify(m_ports.web_view, fmt::format("Export failed: {}", failed->message));
        restore(failed->job.id);
        return SessionEnd::No;
    }
    // Completed is the one alternative left; if another were added without a branch above,
    // std::get would throw here.
    return deliver(std::get<ExportJobOutcome::Completed>(outcome.value));
}

SessionEnd ExportHandoff::deliver(ExportJobOutcome::Completed const& completed)
{
    auto& library = m_ports.library;
    auto const& job = completed.job;
    // Gathers the steps that can fail into one result, so they share the failure handling below. A
    // job without a capture id is treated like one whose capture was deleted while it ran.
    auto delivered = [&]() -> Result<export_::SaveOutcome> {
        auto const* entry = job.capture_id ? library.entry(*job.capture_id) : nullptr;
        if (!entry)
            return velmox::fail("The source capture was deleted before delivery finished.");
        auto output = TRY(export_::library_relative_path(library.dir, job.output_file));
        auto deliverable = TRY(export_::deliverable(completed.request, std::move(output)));
        auto const upload = delivery_request(export_::delivery_action(completed.request));
        return m_ports.delivery.deliver_editor_export(export_::delivery_entry(completed.request, *entry), std::move(deliverable), upload);
    }();
    if (!delivered) {
        velmox::log::error(log_target, "completed export delivery failed: {}", delivered.error().full());
        // The failure is stored on the job before the page hears of it. If storing fails as well,
        // that is only logged and the window still comes back.
        auto const recorded = library.fail_export_job(job.id, delivered.error().message);
        if (!recorded)
            velmox::log::error(log_target, "could not persist export delivery failure: {}", recorded.error().full());
        send_export_progress(m_ports.web_view, "failed",
            fmt::format("Export completed, but delivery failed: {}. The result remains in Velmox's library.", delivered.error().message),
            std::nullopt);
        restore(job.id);
        return SessionEnd::No;
    }

    // Done after delivery and with three answers: an error, false when the job could not be marked
    // complete, and true. Only true goes on to remove the files and accept the outcome.
    auto const marked = library.complete_export_job(job.id);
    if (!marked) {
        velmox::log::error(log_target, "could not complete export job: {}", marked.error().full());
        send_export_progress(m_ports.web_view, "failed",
            fmt::format("Export result could not be recorded: {}. Reopen Velmox to retry.", marked.error().message), std::nullopt);
        restore(job.id);
        return SessionEnd::No;
    }
    // False is reported as a cancellation, and the delivered outcome is dropped, so no pending
    // upload is taken over.
    if (!*marked) {
        send_export_progress(m_ports.web_view, "cancelled", "Export cancelled before delivery finished.", std::nullopt);
        restore(job.id);
        return SessionEnd::No;
    }

    // The delivery has copied or read what it needs: an upload runs on the saved copy.
    forget_files(job.id);
    // Read now because the next statement moves the outcome away.
    bool const uploading = std::holds_alternative<export_::PendingUpload>(delivered->value);
    export_::accept_save_outcome(m_ports.web_view, std::move(*delivered), m_ports.outcome.saves, m_pending_upload);
    if (uploading)
        hide_until_done();
    send_export_progress(m_ports.web_view, "completed", "Export complete.", std::nullopt);
    // A job this window was not hidden for, such as a resumed one, completes without ending the
    // session.
    if (m_background != job.id)
        return SessionEnd::No;
    // The editor has been hidden since the export was queued; its result is delivered.
    m_background.reset();
    // An upload still needs the session, so poll_upload ends it later; a plain save can end it
    // now.
    return uploading ? SessionEnd::No : SessionEnd::Yes;
}

void ExportHandoff::start_export(std::string const& capture_id, export_::PersistedExportRequest request, bool uploads)
{
    // Only a second upload is refused here. A save may still be queued, though poll_queue will not
    // pick up its result until the upload is over.
    if (uploads && m_pending_upload) {
        responses::notify(m_ports.web_view, "An upload is already running. You can keep browsing.");
        return;
    }
    enqueue_background_export(m_ports.web_view, m_ports.window, m_ports.library, m_queue ? &*m_queue : nullptr, capture_id,
        request, m_background);
    // Queueing has just told the page that it runs.
    if (m_queue && m_background && m_queue->running_job() == m_background)
        m_announced = m_background;
}

void ExportHandoff::cancel_export(std::string const& job_id)
{
    if (!m_queue) {
        responses::notify(m_ports.web_view, "Could not cancel export: export queue is unavailable");
        return;
    }
    // The library's record is cancelled before the running work is stopped. False means there was
    // nothing left to cancel, and the queue and window are then left untouched.
    auto const cancelled = m_ports.library.cancel_export_job(job_id);
    if (!cancelled) {
        responses::notify(m_ports.web_view, fmt::format("Could not cancel export: {}", cancelled.error().message));
        return;
    }
    if (!*cancelled) {
        responses::notify(m_ports.web_view, "That export has already finished.");
        return;
    }
    bool const was_running = m_queue->cancel_running(job_id);
    send_export_progress(m_ports.web_view, "cancelled", "Cancelling export…", std::nullopt);
    // Brings the editor back at once instead of waiting for the job to wind down. With
    // m_background cleared, the restore in finish no longer matches this job and does not show the
    // window a second time.
    if (m_background == job_id) {
        m_background.reset();
        reopen_background_editor(m_ports.window, m_ports.web_view, m_ports.superseded);
    }
    // The next job is announced afresh; the cancelled one, still winding down, is not again.
    m_announced.reset();
    if (was_running)
        m_announced = job_id;
}

bool ExportHandoff::dispatch(Message const& message)
{
    return std::visit(
        [&](auto const& command) {
            using Command = std::decay_t<decltype(command)>;
            // Save and Done lead to the same plain save.
            if constexpr (std::is_same_v<Command, Message::Save> || std::is_same_v<Command, Message::Done>) {
                start_export(command.id, still_request(command, { export_::SaveAction::Save {} }), false);
            } else if constexpr (std::is_same_v<Command, Message::Upload>) {
                start_export(command.id,
                    still_request(command, { export_::UploadAction { command.script, command.markdown_text, command.share_policy } }), true);
            } else if constexpr (std::is_same_v<Command, Message::StillExport>) {
                // A still exported as media is always sent with the "gif" format and may carry
                // dimensions, whereas a recording names its own format and has none.
                export_::StillSource still { command.png, command.duration, command.crash_zoom, command.ken_burns };
                start_export(command.id,
                    { 2, mode_action(command), dimensions(command.width, command.height),
                        { export_::MediaPayload { { std::move(still) }, "gif", command.gif, command.effects } } },
                    command.mode == "upload");
            } else if constexpr (std::is_same_v<Command, Message::VideoExport>) {
                export_::RecordingSource recording { command.trim, command.cuts, command.loop, command.filters, command.clips, command.cursor };
                start_export(command.id,
                    { 2, mode_action(command), std::nullopt,
                        { export_::MediaPayload { { std::move(recording) }, command.format, command.gif, command.effects } } },
                    command.mode == "upload");
            } else if constexpr (std::is_same_v<Command, Message::CancelExport>) {
                cancel_export(command.id);
            } else {
                // Tells the caller that the command is not an export command and was left alone.
                return false;
            }
            return true;
        },
        message.value);
}

}
