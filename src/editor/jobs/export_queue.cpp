/*
 * Runs a library's export jobs one at a time on a worker thread and reports how they ended. create
 * takes a file lock that tells it whether interrupted jobs may be requeued; start_next then claims
 * a job, parses its request and hands both to a new thread. That thread opens its own library,
 * runs the export and sends one outcome through a channel, where poll collects it and frees the
 * slot. Stopping goes through a shared flag, but whether a job counts as cancelled is decided by
 * its status in the library.
 */
#include "editor/jobs/export_queue.hpp"

#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/worker/channel.hpp"
#include "core/worker/thread.hpp"
#include "editor/export/file_text.hpp"
#include "editor/export/library_path.hpp"
#include "editor/export/scratch_dir.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"

#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <fmt/core.h>
#include <fstream>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velmox_editor::export_jobs {

namespace fs = std::filesystem;
using velmox::fail;
using velmox::Result;
using velmox_core::library::Library;
using velmox_core::library::domain::ExportJobStatus;
using velmox_core::video::CancelFlag;
using velmox_core::worker::Receiver;
using velmox_core::worker::Sender;

static constexpr char const* log_target = "velmox_editor::export_jobs";
static constexpr std::string_view vanished_worker = "Export worker stopped before reporting a result. Reopen the editor to resume the saved request.";

namespace {

// A lock on the library's runner lock file, held for the queue's whole life. Every live queue
// shares it; only a queue that finds nobody else holding it may treat "running" jobs as
// interrupted. The kernel drops it with the process, also after a crash.
class RunnerLease {
public:
    explicit RunnerLease(int fd)
        : m_fd(fd)
    {
    }
    // The source is left with -1, so one object alone closes the descriptor. A second close would
    // release the lock while the queue still lives.
    RunnerLease(RunnerLease&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    RunnerLease& operator=(RunnerLease&&) = delete;
    ~RunnerLease()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// A signal can interrupt a waiting flock, so EINTR repeats the call. Other failures leave errno
// for the caller, which tells EWOULDBLOCK from real errors.
int flock_retrying(int fd, int operation)
{
    int result = -1;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

struct Joined {
    RunnerLease lease;
    // This queue is the only live one: no other process or queue runs an export.
    bool alone = false;
};

// Tries the exclusive lock first without waiting: getting it proves that no other queue holds the
// file, even in this process, because each queue opens the file itself. The exclusive hold is
// returned as it is, so a second queue that starts meanwhile waits in its shared request until
// share_lease.
Result<Joined> join_runners(fs::path const& library_dir)
{
    auto const directory = library_dir / "export-jobs";
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        return fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    TRY(velmox_core::library::files::protect_path(directory));
    auto const file = directory / "runner.lock";
    int fd = -1;
    do {
        // O_CLOEXEC keeps a program started by the editor from inheriting the descriptor, which
        // would hold the lock after the editor has ended.
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(velmox::platform::system_error(fmt::format("could not open {}", file.string()), errno));
    // Owns the descriptor before the first lock attempt, so the error returns below close it.
    RunnerLease lease(fd);
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0)
        return Joined { std::move(lease), true };
    if (errno != EWOULDBLOCK)
        return std::unexpected(velmox::platform::system_error(fmt::format("could not lock {}", file.string()), errno));
    // Another queue is alive; the exclusive hold of a queue that is starting is brief.
    if (flock_retrying(fd, LOCK_SH) != 0)
        return std::unexpected(velmox::platform::system_error(fmt::format("could not lock {}", file.string()), errno));
    return Joined { std::move(lease), false };
}

// Turns the exclusive hold into a shared one on the same descriptor, which lets waiting queues go
// on. Call it after the cleanup that needs to be alone.
Result<> share_lease(RunnerLease const& lease)
{
    if (flock_retrying(lease.fd(), LOCK_SH) != 0)
        return std::unexpected(velmox::platform::system_error("could not share the export runner lock", errno));
    return {};
}

// The request of a claimed job, or why the job cannot run at all.
Result<PersistedExportRequest> claimed_request(fs::path const& library_dir, ExportJob const& job)
{
    // With a limit of 3, a job with an attempt_count of 3 still runs and one with 4 is refused.
    if (job.attempt_count > max_export_attempts)
        return fail(fmt::format("Export stopped after {} interrupted attempts.", max_export_attempts));
    auto const path = TRY(export_::library_relative_path(library_dir, job.request_file));
    auto const text = export_::read_file_text(path);
    if (!text)
        return fail(fmt::format("could not read export request {}", path.string()), velmox::Error { std::strerror(errno), {} });
    return TRY_CONTEXT(export_::parse_export_request(*text), fmt::format("could not parse export request {}", path.string()));
}

// Best effort: a path that does not resolve deletes nothing, and a file that was never written is
// no error.
void remove_output(fs::path const& library_dir, ExportJob const& job)
{
    auto const output = export_::library_relative_path(library_dir, job.output_file);
    if (output)
        ::unlink(output->c_str());
}

// What the worker owns for its run, so that it needs nothing from the queue's State. The cancel
// flag is shared with RunningExport, which is how a stop reaches the worker.
struct WorkerInput {
    fs::path library_dir;
    ExportJob job;
    PersistedExportRequest request;
    CancelFlag cancelled;
    export_::EngineSource engine;
};

// Decides what an error from the run means by reading the job again: a job cancelled in the
// library is reported as Cancelled, since stopping it may be what caused the error. If the library
// cannot be opened, the failure is reported but not recorded.
ExportJobOutcome failed_run(WorkerInput& input, std::string message)
{
    auto library = Library::open(input.library_dir);
    if (!library)
        return { ExportJobOutcome::Failed { std::move(input.job), std::move(message) } };
    auto const current = library->export_job(input.job.id);
    if (current && *current && (*current)->status == ExportJobStatus::Cancelled) {
        remove_output(input.library_dir, input.job);
        // Read once more for the latest state; the claimed copy stands in when that fails.
        auto again = library->export_job(input.job.id);
        if (again && *again)
            return { ExportJobOutcome::Cancelled { std::move(**again) } };
        return { ExportJobOutcome::Cancelled { std::move(input.job) } };
    }
    // A set flag without a cancelled job means the session is closing: the job stays
    // "running" and is resumed by the next queue.
    if (!input.cancelled->load(std::memory_order_acquire))
        (void)library->fail_export_job(input.job.id, message);
    return { ExportJobOutcome::Failed { std::move(input.job), std::move(message) } };
}

// The job is read again after the export because it may have been cancelled while it ran; its
// output is then removed although the export succeeded. Errors from opening, exporting and
// re-reading all go through failed_run.
ExportJobOutcome run_job(WorkerInput& input)
{
    auto const finished = [&]() -> Result<std::optional<ExportJob>> {
        auto library = TRY(Library::open(input.library_dir));
        TRY(export_::run_export_request(library, input.job, input.request, input.cancelled, input.engine));
        auto current = TRY(library.export_job(input.job.id));
        if (current && current->status == ExportJobStatus::Cancelled)
            TRY(export_::library_relative_path(input.library_dir, current->output_file));
        return current;
    }();
    if (!finished)
        return failed_run(input, finished.error().message);
    auto const& current = *finished;
    // The job is no longer in the library, but the export succeeded, so it is reported with the
    // job as claimed.
    if (!current)
        return { ExportJobOutcome::Completed { std::move(input.job), std::move(input.request) } };
    if (current->status == ExportJobStatus::Cancelled) {
        remove_output(input.library_dir, *current);
        return { ExportJobOutcome::Cancelled { *current } };
    }
    return { ExportJobOutcome::Completed { *current, std::move(input.request) } };
}

}

struct ExportQueue::State {
    // Present from the start of a worker until its end is collected; while it is set, start_next
    // claims nothing.
    struct RunningExport {
        Receiver<ExportJobOutcome> receiver;
        std::string job_id;
        CancelFlag cancelled;
        std::jthread thread;
    };

    fs::path library_dir;
    export_::EngineSource engine;
    std::optional<RunnerLease> lease;
    std::uint64_t requeued = 0;
    std::optional<RunningExport> running;
    // Jobs that failed before they could start, reported one per poll.
    std::deque<ExportJobOutcome> refused;

    // This body runs before the members are destroyed, so the worker has ended before the lease
    // closes. Otherwise a new queue could find the lock free and requeue a job that is still being
    // exported. The flag is set first, or the join would wait for the whole export.
    ~State()
    {
        if (!running)
            return;
        running->cancelled->store(true);
        if (running->thread.joinable())
            running->thread.join();
    }

    // Called once the outcome has arrived or the channel has closed, so the join waits just for
    // the thread's last steps.
    void finish_running()
    {
        if (running && running->thread.joinable())
            running->thread.join();
        running.reset();
    }
};

ExportQueue::ExportQueue(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defaulted here because deleting a State needs its full definition. A moved-from queue has no
// state and may only be destroyed.
ExportQueue::ExportQueue(ExportQueue&&) noexcept = default;
ExportQueue::~ExportQueue() = default;

Result<ExportQueue> ExportQueue::create(Library& library, export_::EngineSource engine)
{
    auto joined = TRY(join_runners(library.dir));
    std::uint64_t requeued = 0;
    // Done under the exclusive lock: with another queue alive, a "running" job or a scratch
    // directory could belong to its worker.
    if (joined.alone) {
        requeued = TRY(library.requeue_interrupted_export_jobs());
        export_::clear_scratch_directories(library.dir);
        // Earlier versions kept every delivered job's request and output for good.
        if (auto const swept = library.sweep_finished_export_job_files(); !swept)
            velmox::log::warn(log_target, "could not remove the files of finished export jobs: {}", swept.error().full());
        TRY(share_lease(joined.lease));
    }
    auto state = std::make_unique<State>();
    state->library_dir = library.dir;
    state->engine = std::move(engine);
    // The lease moves into the state before start_next, so a worker never runs without the lock.
    // If start_next fails, the queue is dropped and the lock with it.
    state->lease.emplace(std::move(joined.lease));
    state->requeued = requeued;
    ExportQueue queue(std::move(state));
    TRY(queue.start_next(library));
    return queue;
}

std::uint64_t ExportQueue::requeued() const
{
    return m_state->requeued;
}

// Loops until a job is on the worker or none is queued, so one bad request does not block those
// behind it. Does nothing while a job runs.
Result<> ExportQueue::start_next(Library& library)
{
    auto& state = *m_state;
    while (!state.running) {
        auto claimed = TRY(library.claim_next_export_job());
        if (!claimed)
            return {};
        auto job = std::move(*claimed);
        auto request = claimed_request(library.dir, job);
        if (!request) {
            auto const& message = request.error().message;
            velmox::log::error(log_target, "export job {} cannot run: {}", job.id, request.error().full());
            auto const marked = library.fail_export_job(job.id, message);
            if (!marked)
                velmox::log::error(log_target, "could not record the failure of export job {}: {}", job.id, marked.error().full());
            // Reported even when the library could not record the failure. The job is moved away
            // here, so its id must be used before.
            state.refused.push_back({ ExportJobOutcome::Failed { std::move(job), message } });
            continue;
        }

        auto cancelled = velmox_core::video::fresh_cancel_flag();
        // One place is enough for the single outcome, so send never waits for a poll. That matters
        // to ~State, which joins the worker without reading the channel.
        auto [sender, receiver] = velmox_core::worker::bounded_channel<ExportJobOutcome>(1);
        // Copied before the job moves into the worker's input.
        auto job_id = job.id;
        WorkerInput input { state.library_dir, std::move(job), std::move(*request), cancelled, state.engine };
        auto thread = velmox_core::worker::start_thread({ "velmox-export-worker", "vx-export" },
            [input = std::move(input), sender = std::move(sender)]() mutable {
                // A throwing worker sends nothing; poll then reports it as vanished.
                try {
                    auto outcome = run_job(input);
                    (void)sender.send(std::move(outcome));
                } catch (std::exception const& exception) {
                    velmox::log::error(log_target, "export worker failed: {}", exception.what());
                } catch (...) {
                    velmox::log::error(log_target, "export worker failed");
                }
            });
        if (!thread)
            return fail("could not start export worker", std::move(thread).error());
        state.running = State::RunningExport { std::move(receiver), std::move(job_id), std::move(cancelled), std::move(*thread) };
    }
    return {};
}

// Refused jobs come first, one per call, and the worker's channel is looked at when none are left.
// If an idle poll finds two unreadable requests and then a good one, it returns the first refusal,
// the next call the second, and later calls watch the good job.
Result<std::optional<ExportJobOutcome>> ExportQueue::poll(Library& library, StartNext start)
{
    auto& state = *m_state;
    auto const take_refused = [&]() -> std::optional<ExportJobOutcome> {
        if (state.refused.empty())
            return std::nullopt;
        auto outcome = std::move(state.refused.front());
        state.refused.pop_front();
        return outcome;
    };
    if (auto refused = take_refused())
        return refused;
    if (!state.running) {
        if (start == StartNext::Yes)
            TRY(start_next(library));
        return take_refused();
    }

    auto received = state.running->receiver.try_receive();
    if (auto* outcome = std::get_if<ExportJobOutcome>(&received)) {
        auto finished = std::move(*outcome);
        // Frees the slot without filling it; the next job waits for another poll with
        // StartNext::Yes or a start_next.
        state.finish_running();
        return std::optional(std::move(finished));
    }
    if (std::holds_alternative<velmox_core::worker::ChannelEmpty>(received))
        return std::optional<ExportJobOutcome>();

    // Neither an outcome nor an empty channel: the worker has dropped its sender without a result.
    // The id is copied because finish_running destroys its owner.
    auto const job_id = state.running->job_id;
    auto job = TRY(library.export_job(job_id));
    // The worker is gone either way; keeping it would report the same error on every turn.
    state.finish_running();
    if (!job)
        return fail(fmt::format("export worker stopped and job {} disappeared", job_id));
    // The library is not written here, so a job left "running" can be requeued by a later queue,
    // as the message says.
    return std::optional(ExportJobOutcome { ExportJobOutcome::Failed { std::move(*job), std::string(vanished_worker) } });
}

std::optional<std::string> ExportQueue::running_job() const
{
    if (!m_state->running)
        return std::nullopt;
    return m_state->running->job_id;
}

// Comparing ids keeps a late request from stopping the job that came next. The flag alone does not
// cancel the job in the library: unless its status there is cancelled too, a run that stops with
// an error is reported as Failed and the job stays "running".
bool ExportQueue::cancel_running(std::string_view job_id)
{
    auto& running = m_state->running;
    if (!running || running->job_id != job_id)
        return false;
    running->cancelled->store(true);
    return true;
}

Result<ExportJob> queue_background_export(ExportQueue& queue, Library& library, std::optional<std::string> const& capture_id,
    PersistedExportRequest const& request)
{
    std::string text;
    text.reserve(128);
    export_::write_export_request(request, text);
    // Extension and kind are chosen separately. A request without media gives "png" and Still; a
    // "gif" from a recording gives "gif" and Video; media from another source gives "gif" or "mp4"
    // but still counts as Still.
    auto const* media = std::get_if<export_::MediaPayload>(&request.payload.value);
    auto const extension = !media ? "png" : media->format == "gif" ? "gif" : "mp4";
    auto const kind = media && std::holds_alternative<export_::RecordingSource>(media->source.value)
        ? velmox_core::library::domain::ExportJobKind::Video
        : velmox_core::library::domain::ExportJobKind::Still;
    auto const bytes = std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
    auto job = TRY(library.queue_export_job(capture_id, kind, extension, bytes));
    // May start an older queued job instead of this one. The returned job is the one stored above,
    // not re-read after the start.
    TRY(queue.start_next(library));
    return job;
}

}
