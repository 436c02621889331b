#pragma once

#include "editor/export/delivery.hpp"
#include "editor/jobs/export_queue.hpp"
#include "editor/session/ports.hpp"
#include "editor/session/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmox_core::library {
class Library;
}
namespace velmox_editor::protocol {
struct Message;
}

// The background hand-off of the editor's exports: every save, upload and export becomes a
// durable job, the window hides while it runs, and the loop delivers the finished job and
// then ends the session or shows the editor again. Main thread.
namespace velmox_editor::session::pump {

// The id of the job this session queued and hid the window for.
using BackgroundExport = std::optional<std::string>;

// Shows the editor again unless a newer editor owns the screen.
void reopen_background_editor(WindowPort& window, WebViewPort& web_view, bool superseded);

// Forgets the session's background export when `job_id` is it, showing the editor again.
void restore_failed_background_export(std::string_view job_id, BackgroundExport& background, WindowPort& window,
    WebViewPort& web_view, bool superseded);

// Queues the request as a job of the capture, reports it and hides the window; refuses, with
// a status line, while another background export runs, for a capture no longer in the
// library and without a queue.
void enqueue_background_export(WebViewPort& web_view, WindowPort& window, velmox_core::library::Library& library,
    export_jobs::ExportQueue* queue, std::string const& capture_id, export_::PersistedExportRequest const& request,
    BackgroundExport& background);

// The upload settings of a request's action; none for a plain save.
std::optional<export_::UploadAction> delivery_request(export_::SaveAction const& action);

enum class SessionEnd {
    No,
    Yes,
};

// The loop's export state and the steps of each turn that concern it.
class ExportHandoff {
public:
    struct Ports {
        WebViewPort& web_view;
        WindowPort& window;
        velmox_core::library::Library& library;
        DeliveryContext& delivery;
        EditorOutcome& outcome;
        bool& superseded;
    };

    explicit ExportHandoff(Ports ports);

    // Opens the durable queue (resuming interrupted jobs); without one, exports are refused.
    void start();

    // Work that must finish before the session may end: a running upload or background export.
    bool busy() const { return m_pending_upload.has_value() || m_background.has_value(); }
    bool upload_pending() const { return m_pending_upload.has_value(); }
    // The loop hid the window to finish that work.
    void hide_until_done();

    // A finished upload; ends the session when it hid only to finish its work.
    SessionEnd poll_upload();
    // One finished job, delivered; ends the session when its own export is delivered.
    // `commits` is the library's change counter now (none when unknown): an idle queue looks
    // for a new job only once it has moved.
    SessionEnd poll_queue(std::optional<std::uint32_t> commits);
    // Tells the page when another job starts running.
    void announce_running();

    // Handles save, upload, done, sexport, vexport and cancelExport; false for any other.
    bool dispatch(protocol::Message const& message);

private:
    void start_export(std::string const& capture_id, export_::PersistedExportRequest request, bool uploads);
    void cancel_export(std::string const& job_id);
    SessionEnd finish(export_jobs::ExportJobOutcome outcome);
    SessionEnd deliver(export_jobs::ExportJobOutcome::Completed const& completed);
    void restore(std::string_view job_id);
    // Removes a completed or cancelled job's request and output, which nothing reads again.
    void forget_files(std::string const& job_id);

    Ports m_ports;
    std::optional<export_jobs::ExportQueue> m_queue;
    BackgroundExport m_background;
    std::optional<std::string> m_announced;
    std::optional<export_::PendingUpload> m_pending_upload;
    bool m_hidden = false;
    // The library's change counter when the queue last found nothing to start.
    std::optional<std::uint32_t> m_idle_at;
};

}
