// The durable export queue over a real library in a temporary HOME: claiming, cancelling,
// interrupted and refused jobs, and queues of several editors sharing one library.

#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/export/scratch_dir.hpp"
#include "editor/jobs/export_queue.hpp"
#include "export_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fmt/format.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace velmox_editor::export_jobs;
using velmox_core::library::Library;
using velmox_core::library::domain::ExportJobKind;
using velmox_core::library::domain::ExportJobStatus;
using velmox_editor::test::value_or_throw;

// The kill test hands its child a file path through this variable, so the engine in the child can
// tell the parent process that it has begun.
constexpr char const* engine_marker_variable = "VELMOX_TEST_ENGINE_MARKER";

// An engine that works until it is told to stop, leaving a file behind once it has begun.
std::int32_t endless_engine(char const*, void* context, bool (*is_cancelled)(void*), char*, std::intptr_t)
{
    // Where the variable is not set, as in the tests that run this engine in their own process, no
    // file is written.
    if (auto const* marker = std::getenv(engine_marker_variable))
        velmox::test::write_file(marker, "started");
    // The loop has no other exit, so an export with this engine lasts until its queue or its
    // process ends it. The 5 ms sleep bounds how late a cancel is noticed and keeps the thread
    // from spinning.
    while (!is_cancelled(context))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reached only once is_cancelled has returned true. The cancel test then expects a Cancelled
    // outcome and not a Failed one, although the status is not zero.
    return 99;
}

// The queue takes a source to call for its engine, not the engine itself. This one succeeds at
// once, so whatever happens afterwards happens inside endless_engine.
velmox_editor::export_::EngineSource endless()
{
    return []() -> velmox::Result<velmox_core::video::Engine> { return &endless_engine; };
}

// The exception leaves the source itself instead of coming back as an error Result, so the worker
// ends without any result to hand to the queue.
velmox_editor::export_::EngineSource throwing()
{
    return []() -> velmox::Result<velmox_core::video::Engine> { throw std::runtime_error("worker crashed"); };
}

// The next outcome, polling as the session does; fails the test after 60 s.
ExportJobOutcome next_outcome(ExportQueue& queue, Library& library)
{
    // A steady clock keeps the limit at 60 s even if the system time is changed during the run.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // StartNext::Yes lets a poll on an idle queue claim the next job, so anything a test wants
        // to see of the idle state must be checked before the next call. An error from poll
        // becomes an exception here, which gtest reports as a failure.
        auto polled = value_or_throw(queue.poll(library, StartNext::Yes));
        if (polled)
            return std::move(*polled);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An ASSERT macro needs a function returning void, so helpers that return a value throw to end
    // the test.
    throw std::runtime_error("no export outcome within 60 s");
}

// The reference points into the argument, which is often a temporary. Callers either copy it into
// an auto const variable or finish with it in the same expression; binding it to a reference would
// leave that dangling.
template<typename Kind>
Kind const& outcome_as(ExportJobOutcome const& outcome)
{
    auto const* kind = std::get_if<Kind>(&outcome.value);
    if (!kind)
        throw std::runtime_error(fmt::format("unexpected outcome {}", outcome.value.index()));
    return *kind;
}

// Tests go through library for ordinary calls and use raw, a second connection to the same
// database, to put rows into states that would otherwise need a crash or a long wait.
class ExportQueueTest : public ::testing::Test {
protected:
    // Queues a request the way a saved export is stored, as its JSON text. A non-empty created
    // overrides the row's time, which decides the order in which jobs are claimed.
    ExportJob store(velmox_editor::export_::PersistedExportRequest const& request, std::string_view created = "")
    {
        std::string text;
        velmox_editor::export_::write_export_request(request, text);
        // Only the payload alternative picks the extension, and the kind passed below is Still
        // throughout, so this helper fits PNG and still requests but not recordings.
        auto const* media = std::get_if<velmox_editor::export_::MediaPayload>(&request.payload.value);
        auto job = value_or_throw(library.queue_export_job(std::nullopt, ExportJobKind::Still, media ? "gif" : "png",
            std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));
        // Fixed times make the order independent of how quickly the rows were inserted. The
        // returned job was read before this update, so it does not show the new value.
        if (!created.empty())
            set(job.id, fmt::format("created = '{}'", created));
        return job;
    }

    // Both arguments go into the SQL text as they are: the assignment is a whole SET list with its
    // own quotes, such as "status = 'running', attempt_count = 1".
    void set(std::string_view id, std::string_view assignment)
    {
        velmox_core::library::test::exec(raw, fmt::format("UPDATE export_jobs SET {} WHERE id = '{}'", assignment, id));
    }

    // Reads the row anew, because the ExportJob a test already holds is a snapshot. The row must
    // still exist, since the inner optional is dereferenced without a check.
    ExportJob job(std::string_view id) { return *value_or_throw(library.export_job(id)); }

    // The order of these three members matters, as they are initialised from top to bottom: the
    // temporary home must stand before Library::open runs, and raw needs the directory of the
    // opened library.
    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());
    velmox_core::sqlite::Connection raw = velmox_core::library::test::connect(velmox_core::library::persistence::database_path(library.dir));
};

TEST_F(ExportQueueTest, TheOldestJobRunsFirstAndTheNextStartsOnTheFollowingPoll)
{
    // Stored newest first, so a queue that followed insertion order instead of the created time
    // would fail this test.
    auto const newest = store(velmox_editor::test::png_request(), "2026-01-01T00:00:03.000+00:00");
    auto const interrupted = store(velmox_editor::test::png_request(), "2026-01-01T00:00:01.000+00:00");
    auto const middle = store(velmox_editor::test::png_request(), "2026-01-01T00:00:02.000+00:00");
    set(interrupted.id, "status = 'running', attempt_count = 1");

    // Creating the queue both requeues the row left as running and claims the oldest job, so
    // running_job is already set before the first poll.
    auto queue = value_or_throw(ExportQueue::create(library, velmox_editor::test::real_engine()));
    EXPECT_EQ(queue.requeued(), 1u);
    EXPECT_EQ(queue.running_job(), interrupted.id);

    auto const first = outcome_as<ExportJobOutcome::Completed>(next_outcome(queue, library));
    EXPECT_EQ(first.job.id, interrupted.id);
    // The row was stored with one attempt, and the claim by this queue adds the second.
    EXPECT_EQ(first.job.attempt_count, 2u);
    EXPECT_TRUE(fs::exists(library.dir / first.job.output_file));
    // The outcome leaves the queue idle; only the next poll claims again.
    EXPECT_EQ(queue.running_job(), std::nullopt);
    // These calls find an idle queue, so each first claims a job and then waits for it: the one
    // created at second 2, then the one at second 3.
    EXPECT_EQ(outcome_as<ExportJobOutcome::Completed>(next_outcome(queue, library)).job.id, middle.id);
    EXPECT_EQ(outcome_as<ExportJobOutcome::Completed>(next_outcome(queue, library)).job.id, newest.id);
}

TEST_F(ExportQueueTest, ACancelledRunStaysCancelledAndLeavesNoOutput)
{
    auto const queued = store(velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }));
    auto queue = value_or_throw(ExportQueue::create(library, endless()));
    ASSERT_EQ(queue.running_job(), queued.id);
    // An id other than the running job's is refused and leaves the run alone, which matters when
    // the caller's idea of the running job is out of date.
    EXPECT_FALSE(queue.cancel_running("another job"));
    // Cancelling takes two steps: the library marks the row, then the queue tells its worker to
    // stop. The outcome below must agree with the row and not overwrite it.
    ASSERT_TRUE(value_or_throw(library.cancel_export_job(queued.id)));
    EXPECT_TRUE(queue.cancel_running(queued.id));
    auto const cancelled = outcome_as<ExportJobOutcome::Cancelled>(next_outcome(queue, library));
    EXPECT_EQ(cancelled.job.status, ExportJobStatus::Cancelled);
    EXPECT_EQ(job(queued.id).status, ExportJobStatus::Cancelled);
    // The output path is known from the moment the job is stored, so it can be checked although no
    // export finished.
    EXPECT_FALSE(fs::exists(library.dir / queued.output_file));
}

TEST_F(ExportQueueTest, AWorkerThatEndsSilentlyLeavesItsJobToResume)
{
    auto const queued = store(velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }));
    auto queue = value_or_throw(ExportQueue::create(library, throwing()));
    auto const failed = outcome_as<ExportJobOutcome::Failed>(next_outcome(queue, library));
    EXPECT_EQ(failed.message, "Export worker stopped before reporting a result. Reopen the editor to resume the saved request.");
    // The outcome says Failed, yet the row stays Running. That is what lets a later queue requeue
    // the job, as the message promises.
    EXPECT_EQ(job(queued.id).status, ExportJobStatus::Running);
}

TEST_F(ExportQueueTest, AVanishedWorkerWhoseJobIsGoneIsReportedOnce)
{
    auto const queued = store(velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }));
    auto queue = value_or_throw(ExportQueue::create(library, throwing()));
    // The row goes before the first poll, so when the queue looks into its ended worker there is
    // no job left to report on.
    velmox_core::library::test::exec(raw, fmt::format("DELETE FROM export_jobs WHERE id = '{}'", queued.id));
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Starts as a success holding no outcome, the state in which the loop below keeps polling.
    velmox::Result<std::optional<ExportJobOutcome>> polled = std::optional<ExportJobOutcome>();
    // next_outcome would turn the expected error into an exception, so the loop polls directly. It
    // ends on an error, an outcome or the deadline.
    while (polled && !*polled && std::chrono::steady_clock::now() < deadline)
        polled = queue.poll(library, StartNext::Yes);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().message, fmt::format("export worker stopped and job {} disappeared", queued.id));
    // The error must have made the queue forget the vanished job; otherwise each further poll
    // would fail again and block later exports.
    auto const after = queue.poll(library, StartNext::Yes);
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

TEST_F(ExportQueueTest, AJobThatCannotStartFailsAloneAndTheNextOneRuns)
{
    struct Case {
        char const* name;
        std::string assignment;
        std::string message; // "{}" is the request file's path
    };
    // An empty assignment marks the case that damages the request file instead of the row. In the
    // last case three attempts are already recorded, so a claim would be the fourth and is
    // refused.
    Case const cases[] = {
        { "an unparsable request", "", "could not parse export request {}" },
        { "an absolute request path", "request_file = '/etc/passwd'", "invalid library-relative path /etc/passwd" },
        { "a request path with a parent", "request_file = 'export-jobs/../../x.json'", "invalid library-relative path export-jobs/../../x.json" },
        { "a request path with a current directory", "request_file = './x.json'", "invalid library-relative path ./x.json" },
        { "an empty request path", "request_file = ''", "invalid library-relative path " },
        { "a fourth attempt", "attempt_count = 3", "Export stopped after 3 interrupted attempts." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The broken job is the older one, so the queue must meet it first and get past it to
        // reach the valid one.
        auto const broken = store(velmox_editor::test::png_request(), "2026-01-01T00:00:01.000+00:00");
        auto const valid = store(velmox_editor::test::png_request(), "2026-01-01T00:00:02.000+00:00");
        if (c.assignment.empty())
            velmox::test::write_file(library.dir / broken.request_file, "{\"version\":2,");
        else
            set(broken.id, c.assignment);

        auto queue = value_or_throw(ExportQueue::create(library, velmox_editor::test::real_engine()));
        // One create call has already passed over the broken job and claimed the next.
        EXPECT_EQ(queue.running_job(), valid.id);
        // The failure is handed out before the result of the valid job, although that one is
        // already running.
        auto const failed = outcome_as<ExportJobOutcome::Failed>(next_outcome(queue, library));
        // The format is only known at run time, hence fmt::runtime. Messages without "{}" ignore
        // the argument, and broken still holds the request path from before the row was changed.
        auto const expected = fmt::format(fmt::runtime(c.message), (library.dir / broken.request_file).string());
        EXPECT_EQ(failed.job.id, broken.id);
        EXPECT_EQ(failed.message, expected);
        EXPECT_EQ(job(broken.id).status, ExportJobStatus::Failed);
        EXPECT_EQ(job(broken.id).last_error, expected);
        EXPECT_EQ(outcome_as<ExportJobOutcome::Completed>(next_outcome(queue, library)).job.id, valid.id);
        // As the session does after delivering, or the next queue would resume it.
        EXPECT_TRUE(value_or_throw(library.complete_export_job(valid.id)));
    }
}

TEST_F(ExportQueueTest, AJobIsStoredWithTheKindAndExtensionOfItsPayload)
{
    // No job exists yet, so the queue starts idle. Its engine does not finish by itself, so no
    // export can complete while the cases look at what was stored.
    auto queue = value_or_throw(ExportQueue::create(library, endless()));
    auto recording = velmox_editor::test::plain_recording(1.0);
    struct Case {
        char const* name;
        velmox_editor::export_::PersistedExportRequest request;
        ExportJobKind kind;
        char const* extension;
    };
    // The kind follows the source and the extension follows the format: an animated still remains
    // Still with "gif", while a recording is Video with either extension.
    Case const cases[] = {
        { "a PNG", velmox_editor::test::png_request(), ExportJobKind::Still, "png" },
        { "an animated still", velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }), ExportJobKind::Still, "gif" },
        { "a recording as GIF", velmox_editor::test::recording_request("gif", recording), ExportJobKind::Video, "gif" },
        // Only the exact word makes a GIF.
        { "a recording as \"GIF\"", velmox_editor::test::recording_request("GIF", recording), ExportJobKind::Video, "mp4" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the fixture's store, this call works out the kind and extension from the request.
        auto const stored = value_or_throw(queue_background_export(queue, library, std::nullopt, c.request));
        EXPECT_EQ(stored.kind, c.kind);
        EXPECT_EQ(stored.extension, c.extension);
        // Reading the file back shows that the whole request was stored, not just the columns of
        // the row.
        EXPECT_EQ(value_or_throw(velmox_editor::export_::parse_export_request(
                      velmox::test::read_file(library.dir / stored.request_file))),
            c.request);
    }
}

TEST_F(ExportQueueTest, ASecondLiveQueueLeavesTheFirstOnesJobAlone)
{
    auto const queued = store(velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }));
    {
        // The inner scope sets the lifetime of both queues: they overlap inside it and are gone
        // before the third is created.
        auto first = value_or_throw(ExportQueue::create(library, endless()));
        ASSERT_EQ(first.running_job(), queued.id);
        // The row says running, just like an interrupted one, but its owner is alive. Requeuing it
        // here would run the same export twice.
        auto second = value_or_throw(ExportQueue::create(library, endless()));
        EXPECT_EQ(second.requeued(), 0u);
        EXPECT_EQ(second.running_job(), std::nullopt);
        EXPECT_EQ(job(queued.id).status, ExportJobStatus::Running);
        EXPECT_EQ(job(queued.id).attempt_count, 1u);
    }
    // With both gone the job was interrupted, and the next queue resumes it.
    auto third = value_or_throw(ExportQueue::create(library, endless()));
    // Destroying the first queue neither completed nor cancelled the job, so it counts as
    // interrupted. The first queue made attempt 1, the second made none, and the third makes
    // attempt 2.
    EXPECT_EQ(third.requeued(), 1u);
    EXPECT_EQ(third.running_job(), queued.id);
    EXPECT_EQ(job(queued.id).attempt_count, 2u);
}

// Run by KilledMidExport in a child process: works on the queued job until killed.
TEST_F(ExportQueueTest, DISABLED_ChildRunsTheQueueUntilKilled)
{
    // The fixture in the child opens a library in a temporary home of its own, so the parent's
    // library has to be named through the environment.
    auto const* dir = std::getenv("VELMOX_TEST_LIBRARY_DIR");
    ASSERT_NE(dir, nullptr);
    auto parents = value_or_throw(Library::open(dir));
    // Creating the queue is enough to start the job; the worker runs while this thread sleeps, and
    // no poll is needed.
    auto queue = value_or_throw(ExportQueue::create(parents, endless()));
    // Bounds the life of the child should the parent end without killing it.
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST_F(ExportQueueTest, AJobKilledMidExportCompletesInTheNextQueue)
{
    auto const queued = store(velmox_editor::test::ken_burns_request(std::pair { 64u, 48u }));
    auto const marker = home.path() / "engine-started";
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child is this same test binary, found through the Linux /proc link.
    auto const self = fs::read_symlink("/proc/self/exe").string();
    // The filter selects the one child test, and the extra flag is needed because gtest skips
    // names that begin with DISABLED_.
    ASSERT_EQ(velmox::test::spawn_program(child,
                  { self, "--gtest_also_run_disabled_tests", "--gtest_filter=ExportQueueTest.DISABLED_ChildRunsTheQueueUntilKilled" },
                  { { engine_marker_variable, marker.string() }, { "VELMOX_TEST_LIBRARY_DIR", library.dir.string() } }, actions, attributes),
        0);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Killing the child before its engine has begun might hit it before the claim, and then there
    // would be no interrupted job to requeue.
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it is gone before the next queue decides whether the
    // job still has a live owner.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the kill, so a failure here does not leave the child running.
    ASSERT_TRUE(fs::exists(marker));
    // A scratch directory of the killed export is still there.
    EXPECT_FALSE(fs::is_empty(velmox_editor::export_::scratch_parent(library.dir)));

    auto queue = value_or_throw(ExportQueue::create(library, velmox_editor::test::real_engine()));
    EXPECT_EQ(queue.requeued(), 1u);
    auto const completed = outcome_as<ExportJobOutcome::Completed>(next_outcome(queue, library));
    EXPECT_EQ(completed.job.id, queued.id);
    // The killed child made the first attempt and this queue the second.
    EXPECT_EQ(completed.job.attempt_count, 2u);
    EXPECT_TRUE(fs::exists(library.dir / queued.output_file));
    // Neither the leftovers of the killed run nor the scratch files of the finished one may
    // remain.
    EXPECT_TRUE(fs::is_empty(velmox_editor::export_::scratch_parent(library.dir)));
}

}
