#pragma once

#include "core/library/domain.hpp"
#include "core/video/native.hpp"
#include "editor/export/request.hpp"
#include "editor/export/runner.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmox_core::library {
class Library;
}

// The editor's durable export queue: jobs live in the library, so an export outlives the
// editor and the process that queued it. One job runs at a time on the worker thread
// "velmox-export-worker", which renders it with its own library connection.
namespace velmox_editor::export_jobs {

using velmox_core::library::domain::ExportJob;
using velmox_editor::export_::PersistedExportRequest;

// What happened to one job.
struct ExportJobOutcome {
    struct Completed {
        ExportJob job; // as re-read after the run
        PersistedExportRequest request;
    };
    struct Failed {
        ExportJob job; // as claimed
        std::string message;
    };
    struct Cancelled {
        ExportJob job;
    };

    std::variant<Completed, Failed, Cancelled> value;
};

enum class StartNext {
    No,
    Yes,
};

// Held by the editor session on its main thread; never shared.
class ExportQueue {
public:
    // Joins the library's runner lease (a shared lock on "export-jobs/runner.lock" that every
    // live queue holds). When no other queue is alive, puts the jobs that ended processes left
    // "running" back in the queue, clears their scratch directories and removes the files of
    // completed and cancelled jobs. Then starts the oldest
    // queued job. Fails with the lock's, the library's or start_next's error.
    static velmox::Result<ExportQueue> create(velmox_core::library::Library& library, export_::EngineSource engine);

    // A running job is told to stop and waited for; it stays "running" in the library, so the
    // next queue resumes it.
    ~ExportQueue();
    ExportQueue(ExportQueue&&) noexcept;
    ExportQueue& operator=(ExportQueue&&) = delete;

    // How many interrupted jobs create put back.
    std::uint64_t requeued() const;

    // Starts the oldest queued job unless one runs. A job that cannot start (a request path
    // outside the library, an unreadable or unparsable request, too many interrupted attempts)
    // is marked failed and reported by the next poll, and the one after it is tried. Fails with
    // "could not start export worker" and the cause, leaving the claimed job "running".
    velmox::Result<> start_next(velmox_core::library::Library& library);

    // The next finished job, without waiting; with StartNext::Yes an idle queue starts the
    // next job first. Fails with the library's error or "export worker stopped and job {}
    // disappeared".
    velmox::Result<std::optional<ExportJobOutcome>> poll(velmox_core::library::Library& library, StartNext start);

    // The id of the job on the worker, if any.
    std::optional<std::string> running_job() const;
    // Asks the running job to stop when it is `job_id`; true when it was.
    bool cancel_running(std::string_view job_id);

private:
    struct State;
    explicit ExportQueue(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// Stores a new job for the request (its kind and extension from the payload) and starts it
// when the queue is idle. Fails with "could not serialize export request", the library's
// error, or start_next's (the job then stays queued).
velmox::Result<ExportJob> queue_background_export(ExportQueue& queue, velmox_core::library::Library& library,
    std::optional<std::string> const& capture_id, PersistedExportRequest const& request);

// A job claimed more often than this was interrupted every time; it is failed rather than
// tried again, so that an export that kills the process cannot take every later editor down.
inline constexpr std::uint32_t max_export_attempts = 3;

}
