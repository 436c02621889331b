// The background export hand-off of the session loop over fake ports, a real library in a
// temporary HOME, the real durable queue and the real engine; the delivery is a fake that
// records what it is handed.

#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/sqlite.hpp"
#include "core/update/update.hpp"
#include "editor/json/json.hpp"
#include "editor/session/ownership.hpp"
#include "editor/jobs/export_queue.hpp"
#include "editor/export/scratch_dir.hpp"
#include "editor/session/pump.hpp"
#include "editor/tests/recording_web_view.hpp"
#include "export_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace velmox_editor::session;
using velmox_core::library::Library;
using velmox_core::library::domain::ExportJobStatus;
using velmox_editor::protocol::Message;
using velmox_editor::test::value_or_throw;

using velmox_editor::session::test::RecordingWebView;

// Starts visible and counts calls to show, even when already visible. Hiding leaves the count
// alone, so visible with a count of 1 means the session brought the window back exactly once.
class TrackedWindow final : public WindowPort {
public:
    void show() override
    {
        visible = true;
        ++shown;
    }
    void hide() override { visible = false; }
    bool is_visible() const override { return visible; }
    velmox::Result<> begin_drag() override { return {}; }

    bool visible = true;
    int shown = 0;
};

// Runs the test's steps one per turn (a step answering false is run again next turn), then
// idles; after 60 s the session is cancelled.
class SteppedPlatform final : public PlatformPort {
public:
    bool is_main_thread() const override { return true; }
    // The loop's event wait is where a test gets control. The requested wait is ignored: a turn
    // with a step left runs that step and returns without sleeping.
    void pump_events_for(std::chrono::milliseconds) override
    {
        if (turn < steps.size()) {
            // A step that answers false leaves the index where it is, so the steps behind it wait
            // until it succeeds.
            if (steps[turn]())
                ++turn;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Checked only once the steps have run out, so a step that can wait forever has to watch
        // the deadline itself, as wait_for does.
        if (std::chrono::steady_clock::now() > deadline)
            give_up();
    }
    velmox::Result<HostPorts> make_host(HostSetup) override { return velmox::fail("no host in these tests"); }

    void then(std::function<void()> step)
    {
        steps.push_back([step = std::move(step)] {
            step();
            return true;
        });
    }

    std::vector<std::function<bool()>> steps;
    std::size_t turn = 0;
    // Counted from construction, so a test that runs several sessions has to set it afresh before
    // each one.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Empty until run() fills it in; calling an empty std::function would throw.
    std::function<void()> give_up;
};

// Finishes stills with a message and leaves uploads running until the test answers them.
class FakeDelivery final : public DeliveryContext {
public:
    struct Delivered {
        velmox_core::library::domain::Entry entry;
        velmox_editor::export_::Deliverable deliverable;
        std::optional<velmox_editor::export_::UploadAction> upload;
        // Copied during delivery because the job's output file is removed once the job completes.
        std::string file; // a rendered file's bytes, read while it is delivered
    };

    velmox::Result<velmox_editor::export_::SaveOutcome> deliver_editor_export(velmox_core::library::domain::Entry const& entry,
        velmox_editor::export_::Deliverable deliverable, std::optional<velmox_editor::export_::UploadAction> const& upload) override
    {
        // A rendered export arrives as a path and a plain picture as bytes in memory, so the file
        // is read only in the first case.
        auto const* path = std::get_if<fs::path>(&deliverable.value);
        // Recorded before any answer is chosen, so a delivery that is made to fail is still
        // counted here.
        delivered.push_back({ entry, deliverable, upload, path ? velmox::test::read_file(*path) : std::string() });
        // Runs ahead of the failure check, so the hook can still decide how this delivery ends.
        if (before_answer)
            before_answer();
        if (failure)
            return velmox::fail(*failure);
        if (!upload)
            return velmox_editor::export_::SaveOutcome { std::string("saved by the fake") };
        // Room for one result lets the test's thread send its answer without waiting for the loop
        // to read. The sender is kept in uploads so that the upload stays open until then.
        auto [sender, receiver] = velmox_core::worker::bounded_channel<velmox_editor::export_::UploadResult>(1);
        uploads.push_back(std::move(sender));
        return velmox_editor::export_::SaveOutcome { std::move(receiver) };
    }
    velmox_editor::export_::EngineSource media_engine() override { return engine; }

    velmox_editor::export_::EngineSource engine = velmox_editor::test::real_engine();
    // Runs as each delivery ends; a failure set here is its answer.
    std::function<void()> before_answer;
    std::optional<std::string> failure;
    std::vector<Delivered> delivered;
    std::vector<velmox_core::worker::Sender<velmox_editor::export_::UploadResult>> uploads;
};

// Writes no answer and returns only once cancelled, so an export through it stays running for as
// long as a test needs.
std::int32_t endless_engine(char const*, void* context, bool (*is_cancelled)(void*), char*, std::intptr_t)
{
    while (!is_cancelled(context))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 99;
}

std::int32_t refusing_engine(char const*, void*, bool (*)(void*), char* out, std::intptr_t capacity)
{
    // The error text in this answer is what the tests expect to read back in the status and
    // progress lines. snprintf keeps the write within capacity.
    std::snprintf(out, static_cast<std::size_t>(capacity), "%s", R"({"error":"the encoder refused the frames"})");
    return 2;
}

// Holds one library and one set of fakes for the whole test, so a test that calls run() more than
// once must reset what the last session left: the sent calls, the steps, the turn index, the
// deadline and, where it matters, the window and the delivery.
class ExportHandoffTest : public ::testing::Test {
protected:
    ExportHandoffTest()
    {
        capture = value_or_throw(library.add(velmox_editor::test::solid_png(64, 48), 64, 48)).id;
    }

    // Plays one whole session and returns when the loop ends. The claim on the library lasts as
    // long as this call, so sessions can follow each other in one test.
    pump::PumpResult run(std::vector<Message> messages = {})
    {
        auto const claimed = value_or_throw(ownership::EditorOwnership::claim(library.dir));
        // Queued before the loop starts, so they are waiting when it first looks, in the order
        // given.
        for (auto& message : messages)
            post(std::move(message));
        // A stuck session is asked to close in the ordinary way, so the test goes on to its
        // expectations. The request is repeated on each idle turn after the deadline.
        platform.give_up = [this] { post({ Message::Cancel {} }); };
        FrameStore frames(home.path() / "frames.json");
        pump::SessionResources resources { platform, view, window, queues, claimed, frames, library };
        resources.read_update_state = [] { return velmox_core::update::UpdateState { .current = {}, .available = std::nullopt, .phase = velmox_core::update::UpdatePhase::Unavailable }; };
        return pump::run_editor_pump(resources, delivery);
    }

    void post(Message message) { queues.messages->push(std::move(message)); }

    // Waits, turn by turn, until the condition holds.
    void wait_for(std::function<bool()> condition)
    {
        // Past the deadline the step passes even though the condition is false. The later steps
        // then run and the expectations fail, where otherwise the loop would turn forever.
        platform.steps.push_back([this, condition] { return condition() || std::chrono::steady_clock::now() > platform.deadline; });
    }

    // Empty for no job as well as for several, so a check that it has a value also proves there is
    // exactly one.
    std::optional<velmox_core::library::domain::ExportJob> only_job()
    {
        auto const jobs = value_or_throw(library.export_jobs());
        if (jobs.size() != 1)
            return std::nullopt;
        return jobs[0];
    }

    Message save() const { return { Message::Save { { capture, velmox_editor::test::solid_png_base64(64, 48), 2, 64, 48 } } }; }
    Message upload() const
    {
        // The title given here comes back as the markdown text of the delivered upload.
        return { Message::Upload { { capture, velmox_editor::test::solid_png_base64(64, 48), 2, 64, 48 }, "", "Title", {} } };
    }
    Message still_export(std::string mode) const
    {
        // Uses the same values as ken_burns_request: 0.5 seconds at 10 frames a second, about five
        // frames. The mode decides what happens to the result; the tests use "done", "save" and
        // "upload".
        Message::StillExport command;
        command.id = capture;
        command.mode = std::move(mode);
        command.png = velmox_editor::test::solid_png_base64(64, 48);
        command.width = 64;
        command.height = 48;
        command.duration = 0.5;
        command.gif = { .width = 64, .fps = 10 };
        command.ken_burns = velmox_editor::export_::KenBurnsJson { .target = { 0.25, 0.25, 0.5, 0.5 }, .speed = 1, .acceleration = 0.3 };
        return { std::move(command) };
    }

    // Reduces each progress call to its state, in call order. Arguments such as
    // ["running","Exporting in the background…","id"] yield "running", so comparing the list also
    // catches a missing or repeated report.
    std::vector<std::string> progress_states() const
    {
        std::vector<std::string> states;
        for (auto const& args : view.args_of("exportProgress"))
            states.push_back(*value_or_throw(velmox_editor::json::parse_value(args)).as_array()->at(0).as_string());
        return states;
    }

    // Members are built in this order, so the temporary HOME must stay above the library, which
    // opens inside it, and it is removed after the library closes.
    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());
    std::string capture;
    SteppedPlatform platform;
    RecordingWebView view;
    TrackedWindow window;
    FakeDelivery delivery;
    EditorQueues queues = EditorQueues::make();
};

// No step ever posts a Cancel: the session has to end by itself when the first save is delivered.
TEST_F(ExportHandoffTest, ACompletedSaveEndsTheHiddenSessionAndASecondSaveIsRefused)
{
    auto const result = run({ save(), save() });
    EXPECT_EQ(result.outcome.saves, 1u);
    EXPECT_FALSE(window.visible);
    // Hidden with a count of zero means the window never came back, not even for the refused
    // second save.
    EXPECT_EQ(window.shown, 0);
    // The refusal is sent while the first save is still running, so it comes before that save's
    // own message.
    EXPECT_EQ(view.args_of("saved").front(), "[\"A save or upload is already running.\"]");
    EXPECT_EQ(view.args_of("saved").back(), "[\"saved by the fake\"]");
    EXPECT_EQ(progress_states(), (std::vector<std::string> { "running", "completed" }));
    ASSERT_EQ(delivery.delivered.size(), 1u);
    EXPECT_FALSE(delivery.delivered[0].upload);
    auto const* png = std::get_if<std::vector<std::uint8_t>>(&delivery.delivered[0].deliverable.value);
    ASSERT_NE(png, nullptr);
    // A PNG starts with a non-text byte and then the letters PNG, hence index 1.
    EXPECT_EQ(png->at(1), 'P');
    auto const jobs = value_or_throw(library.export_jobs());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, ExportJobStatus::Completed);
}

TEST_F(ExportHandoffTest, AnAnimatedStillFinishedWithDoneIsSavedAsAGif)
{
    // The mode "done" must take the save path: the delivery carries no upload and counts as one
    // save.
    auto const result = run({ still_export("done") });
    EXPECT_EQ(result.outcome.saves, 1u);
    ASSERT_EQ(delivery.delivered.size(), 1u);
    EXPECT_FALSE(delivery.delivered[0].upload);
    EXPECT_EQ(delivery.delivered[0].entry.width, 64u);
    auto const* file = std::get_if<fs::path>(&delivery.delivered[0].deliverable.value);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->extension(), ".gif");
    // Every GIF file starts with these three letters, so this checks the rendered bytes and not
    // just the extension.
    EXPECT_EQ(delivery.delivered[0].file.substr(0, 3), "GIF");
}

TEST_F(ExportHandoffTest, CancellingTheBackgroundExportShowsTheEditorAgain)
{
    // With the real engine the short export could finish before the cancel arrives.
    delivery.engine = []() -> velmox::Result<velmox_core::video::Engine> { return &endless_engine; };
    std::string job;
    wait_for([&] { return only_job().has_value(); });
    platform.then([&] {
        EXPECT_FALSE(window.visible);
        // Can be read without a check because the step before waited for the job to exist. The id
        // is kept for the second, late cancel.
        job = only_job()->id;
        post({ Message::CancelExport { job } });
    });
    // The third report is the final "Export cancelled.", after "running" and "Cancelling export…".
    // Cancelling again before it would not meet a finished export.
    wait_for([&] { return progress_states().size() >= 3; });
    // Goes in a turn ahead of the closing Cancel, so the answer to the late request is sent while
    // the session is still open.
    platform.then([&] { post({ Message::CancelExport { job } }); });
    platform.then([&] { post({ Message::Cancel {} }); });
    auto const result = run({ still_export("save") });

    EXPECT_EQ(result.outcome.saves, 0u);
    // One return for the first cancel; the late one must not show the window again.
    EXPECT_EQ(window.shown, 1);
    EXPECT_EQ(progress_states(), (std::vector<std::string> { "running", "cancelled", "cancelled" }));
    EXPECT_EQ(view.args_of("exportProgress")[1], "[\"cancelled\",\"Cancelling export…\",null]");
    EXPECT_EQ(view.args_of("exportProgress")[2], "[\"cancelled\",\"Export cancelled.\",null]");
    EXPECT_EQ(view.args_of("saved").back(), "[\"That export has already finished.\"]");
    EXPECT_EQ(only_job()->status, ExportJobStatus::Cancelled);
    EXPECT_TRUE(delivery.delivered.empty());
}

// Each way a background export can end without its result delivered brings the hidden
// editor back with the status that says what happened, and the session goes on.
TEST_F(ExportHandoffTest, AnExportThatEndsUndeliveredShowsTheEditorAgainWithWhy)
{
    struct Case {
        char const* name;
        // Called after the loop has put the fakes back to their defaults, since it changes them.
        std::function<void()> arrange;
        std::string progress; // the last exportProgress
        std::optional<std::string> status; // the last status line, when the branch sets one
        ExportJobStatus job;
    };
    auto const database = velmox_core::library::persistence::database_path(library.dir);
    Case const cases[] = {
        { "the export failed",
            [&] { delivery.engine = []() -> velmox::Result<velmox_core::video::Engine> { return &refusing_engine; }; },
            R"(["failed","Export failed: the encoder refused the frames. Adjust the export and try again.",null])",
            R"(["Export failed: the encoder refused the frames"])", ExportJobStatus::Failed },
        { "the delivery failed", [&] { delivery.failure = "the save folder is read-only"; },
            R"(["failed","Export completed, but delivery failed: the save folder is read-only. The result remains in Velmox's library.",null])",
            std::nullopt, ExportJobStatus::Failed },
        // Another process's trigger stands for a disk that refuses the last write.
        { "the result was not recorded",
            [&] {
                // Set up during delivery through a second connection. The trigger refuses just the
                // change to 'completed', and its abort undoes that statement, so the row keeps the
                // Running status expected below. Its message is the reason shown in the progress
                // text.
                delivery.before_answer = [database] {
                    auto other = value_or_throw(velmox_core::sqlite::Connection::open(database, velmox_core::sqlite::OpenMode::ReadWriteCreate));
                    value_or_throw(other.execute(
                        "CREATE TRIGGER refuse_completion BEFORE UPDATE OF status ON export_jobs WHEN NEW.status = 'completed' "
                        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
                };
            },
            R"(["failed","Export result could not be recorded: disk I/O error. Reopen Velmox to retry.",null])", std::nullopt,
            ExportJobStatus::Running },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        view.sent.clear();
        window = TrackedWindow {};
        // A fresh fake brings back the real engine and drops the failure or hook set by the case
        // before.
        delivery = FakeDelivery {};
        platform.steps.clear();
        platform.turn = 0;
        platform.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The trigger is stored in the database and would outlive its connection, so it is dropped
        // here. Deleting the jobs lets only_job see just this case's job.
        value_or_throw(library.connection.execute_script("DROP TRIGGER IF EXISTS refuse_completion; DELETE FROM export_jobs;"));
        c.arrange();

        // The window coming back is the sign that the failure was handled; closing earlier could
        // end the session before its reports are sent.
        wait_for([&] { return window.shown > 0; });
        platform.then([&] { post({ Message::Cancel {} }); });
        auto const result = run({ still_export("save") });

        EXPECT_EQ(result.outcome.saves, 0u);
        EXPECT_TRUE(window.visible);
        EXPECT_EQ(window.shown, 1);
        ASSERT_FALSE(view.args_of("exportProgress").empty());
        EXPECT_EQ(view.args_of("exportProgress").back(), c.progress);
        // Cases without a status line skip this check, and the progress text alone tells what
        // happened.
        if (c.status) {
            ASSERT_FALSE(view.args_of("saved").empty());
            EXPECT_EQ(view.args_of("saved").back(), *c.status);
        }
        ASSERT_TRUE(only_job());
        EXPECT_EQ(only_job()->status, c.job);
    }
}

TEST_F(ExportHandoffTest, AnUploadKeepsTheSessionHiddenUntilItEnds)
{
    struct Case {
        char const* name;
        velmox_editor::export_::UploadResult result;
        // Whether the session is expected to end by itself once the result arrives.
        bool ends;
        std::string progress; // the last uploadProgress
    };
    Case const cases[] = {
        { "a finished upload", std::string("https://example.test/s/1"), true, "[\"complete\",\"Link copied. Upload complete.\"]" },
        // A failure brings the editor back so the user sees it.
        { "a failed upload", velmox::fail("service refused"), false, "[\"error\",\"Upload failed: service refused\"]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        view.sent.clear();
        window = TrackedWindow {};
        delivery.delivered.clear();
        // A sender left from the case before would satisfy the wait below at once, before the new
        // upload has started.
        delivery.uploads.clear();
        platform.steps.clear();
        platform.turn = 0;
        platform.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

        wait_for([&] { return !delivery.uploads.empty(); });
        platform.then([&] {
            EXPECT_FALSE(window.visible);
            EXPECT_EQ(view.args_of("uploadProgress").back(), "[\"uploading\",\"Uploading and copying link…\"]");
            // Closing the window while the upload runs leaves it running.
            post({ Message::Cancel {} });
        });
        // Answers the running upload through the sender kept by the fake; the earlier Cancel must
        // not have closed it.
        platform.then([&] { (void)delivery.uploads.back().send(c.result); });
        // Spends a turn so the loop can act on the result before the last Cancel is posted.
        platform.then([] { });
        platform.then([&] { post({ Message::Cancel {} }); });
        auto const result = run({ upload() });

        ASSERT_EQ(delivery.delivered.size(), 1u);
        ASSERT_TRUE(delivery.delivered[0].upload);
        EXPECT_EQ(delivery.delivered[0].upload->markdown_text, "Title");
        EXPECT_EQ(view.args_of("uploadProgress").back(), c.progress);
        EXPECT_EQ(result.outcome.saves, c.ends ? 1u : 0u);
        EXPECT_EQ(window.visible, !c.ends);
        // The session ended by itself before the test's last Cancel.
        EXPECT_EQ(platform.turn < platform.steps.size(), c.ends);
    }
}

TEST_F(ExportHandoffTest, AResumedJobIsDeliveredWithoutEndingTheSession)
{
    std::string text;
    velmox_editor::export_::write_export_request(velmox_editor::test::png_request(), text);
    // The span only views the text's bytes, so the string has to live through the call.
    auto const job = value_or_throw(library.queue_export_job(capture, velmox_core::library::domain::ExportJobKind::Still, "png",
        std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));
    // Claiming without running anything leaves the job as a closed session would: marked as
    // running, with one attempt counted and nobody working on it.
    ASSERT_TRUE(value_or_throw(library.claim_next_export_job()));

    wait_for([&] { return !delivery.delivered.empty(); });
    // Leaves the loop one more turn after the delivery is seen, before the session is closed.
    platform.then([] { });
    platform.then([&] { post({ Message::Cancel {} }); });
    // No message is posted, so the stored job alone must start the export.
    auto const result = run();

    EXPECT_EQ(result.outcome.saves, 1u);
    // Unlike a save asked for in this session, a resumed job counts as a save but leaves the
    // window open, and the test's Cancel ends the session.
    EXPECT_TRUE(window.visible);
    auto const progress = view.args_of("exportProgress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], fmt::format("[\"queued\",\"Resuming 1 export interrupted when Velmox closed.\",\"{}\"]", job.id));
    EXPECT_EQ(progress[1], fmt::format("[\"running\",\"Exporting in the background…\",\"{}\"]", job.id));
    EXPECT_EQ(progress[2], "[\"completed\",\"Export complete.\",null]");
    // The delivered entry has the 32 of the exported picture, not the 64 of the capture it came
    // from.
    EXPECT_EQ(delivery.delivered[0].entry.width, 32u);
    EXPECT_EQ(only_job()->status, ExportJobStatus::Completed);
    // The first attempt is the claim made above, the second is the resumed run.
    EXPECT_EQ(only_job()->attempt_count, 2u);
}

// An idle loop does not look for jobs on every turn, only once the library has changed: a job
// queued through another connection (another process) after several idle turns still starts.
TEST_F(ExportHandoffTest, AJobQueuedElsewhereWhileIdleStarts)
{
    // These turns let the loop settle into idling, so the job cannot be picked up by a look made
    // at the start.
    for (int turn = 0; turn < 5; ++turn)
        platform.then([] { });
    platform.then([&] {
        // Opens the same library in the temporary HOME through its own connection, which closes
        // when the step ends.
        auto elsewhere = value_or_throw(Library::open());
        std::string text;
        velmox_editor::export_::write_export_request(velmox_editor::test::png_request(), text);
        value_or_throw(elsewhere.queue_export_job(capture, velmox_core::library::domain::ExportJobKind::Still, "png",
            std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));
    });
    wait_for([&] { return !delivery.delivered.empty(); });
    platform.then([&] { post({ Message::Cancel {} }); });
    auto const result = run();

    EXPECT_EQ(result.outcome.saves, 1u);
    ASSERT_TRUE(only_job());
    EXPECT_EQ(only_job()->status, ExportJobStatus::Completed);
}

// A delivered save's request (the picture in base64) and output are read by nothing again;
// kept, they filled the disk. Files an earlier version kept go at the next start, and a job
// whose delivery failed keeps its result, as the user is told.
TEST_F(ExportHandoffTest, DeliveredJobsLeaveNoFilesBehind)
{
    auto const folder = library.dir / "export-jobs";
    // Takes a job from queued to ended by calling the library directly, with its request and
    // output files on disk. No session is running meanwhile to tidy up after it.
    auto const leave_job = [&](std::function<void(std::string const&)> end) {
        std::string text;
        velmox_editor::export_::write_export_request(velmox_editor::test::png_request(), text);
        auto const job = value_or_throw(library.queue_export_job(capture, velmox_core::library::domain::ExportJobKind::Still, "png",
            std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));
        // Each job is ended before the next one is queued, so the claim can only take the job just
        // added.
        EXPECT_TRUE(value_or_throw(library.claim_next_export_job()));
        velmox::test::write_file(library.dir / job.output_file, "output");
        end(job.id);
        return job;
    };
    leave_job([&](auto const& id) { EXPECT_TRUE(value_or_throw(library.complete_export_job(id))); });
    leave_job([&](auto const& id) { EXPECT_TRUE(value_or_throw(library.cancel_export_job(id))); });
    // Kept for its file names: this is the one job whose request and output must survive.
    auto const failed = leave_job([&](auto const& id) { EXPECT_TRUE(value_or_throw(library.fail_export_job(id, "delivery failed"))); });

    // Ten sessions in a row would show files piling up with each save, and their starts must clear
    // what the completed and cancelled jobs left.
    for (int i = 0; i < 10; ++i) {
        view.sent.clear();
        platform.steps.clear();
        platform.turn = 0;
        platform.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto const result = run({ save() });
        EXPECT_EQ(result.outcome.saves, 1u);
    }

    std::set<std::string> left;
    // Directories and the runner's lock file are not job files, so they are passed over.
    for (auto const& item : fs::directory_iterator(folder))
        if (item.is_regular_file() && item.path().filename() != "runner.lock")
            left.insert(item.path().filename().string());
    // Comparing the whole set catches both a leftover file and a failed job that lost one of its
    // own.
    EXPECT_EQ(left, (std::set<std::string> { fs::path(failed.request_file).filename().string(), fs::path(failed.output_file).filename().string() }));
    auto const jobs = value_or_throw(library.export_jobs());
    // Ten saves and the one job completed by hand. The rows stay in the library although their
    // files are gone.
    EXPECT_EQ(std::ranges::count(jobs, ExportJobStatus::Completed, &velmox_core::library::domain::ExportJob::status), 11);
}

TEST_F(ExportHandoffTest, RefusedExportsWriteNothing)
{
    auto missing = save();
    // Only the id is changed, so the missing capture is the one reason to refuse this save.
    std::get<Message::Save>(missing.value).id = "gone";
    // The second upload is refused while the first one's upload runs.
    wait_for([&] { return !delivery.uploads.empty(); });
    platform.then([&] {
        post(missing);
        post(still_export("upload"));
    });
    // Gives the loop a turn to refuse both messages, because the finished upload sent next ends
    // the session.
    platform.then([] { });
    platform.then([&] { (void)delivery.uploads.back().send(std::string("done")); });
    run({ upload() });

    // The one job belongs to the first upload; neither refused export left a row behind.
    EXPECT_EQ(value_or_throw(library.export_jobs()).size(), 1u);
    auto const statuses = view.args_of("saved");
    // Searched for anywhere among the statuses, so the order of the two refusals does not matter.
    for (auto const* expected : { "That capture is no longer in the library.", "An upload is already running. You can keep browsing." })
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), fmt::format("[\"{}\"]", expected)), statuses.end()) << expected;
}

// Run by AnExportKilledMidwayIsResumedAndDeliveredWhole in a child process: the editor's
// queue renders the stored job with the real engine until the process is killed.
TEST(ExportHandoffChild, DISABLED_RendersUntilKilled)
{
    // Set by the parent test. The DISABLED_ prefix keeps this test out of ordinary runs, where the
    // variable is missing.
    auto const* dir = std::getenv("VELMOX_TEST_LIBRARY_DIR");
    ASSERT_NE(dir, nullptr);
    auto library = value_or_throw(Library::open(dir));
    // The queue must stay in scope through the sleep, as the export runs in the background while
    // it exists.
    auto queue = value_or_throw(velmox_editor::export_jobs::ExportQueue::create(library, velmox_editor::test::real_engine()));
    // An upper limit, so a child that is never killed still ends. It is longer than the 60 seconds
    // the parent waits for the export to start.
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

// Whether an export has made its scratch directory.
bool export_started(fs::path const& library_dir)
{
    std::error_code error;
    // A parent directory that does not exist yet makes is_empty report an error, which counts as
    // not started. The error has to be read after the call, as the order here ensures.
    return !fs::is_empty(velmox_editor::export_::scratch_parent(library_dir), error) && !error;
}

// The duration ffprobe reads from a whole file, or -1.
double probed_seconds(std::string const& bytes, fs::path const& file)
{
    velmox::test::write_file(file, bytes);
    auto const probe = velmox::test::run_process({ "ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string() });
    // Anything printed as an error counts as damage, even when ffprobe exits with 0, since it can
    // still read a duration from a broken file.
    if (probe.status != 0 || !probe.err.empty())
        return -1;
    return std::stod(probe.out);
}

// kill -9 while a real GIF or MP4 export runs: the job's output name never holds a
// partial file, and the next session resumes the job and delivers the whole file.
TEST_F(ExportHandoffTest, AnExportKilledMidwayIsResumedAndDeliveredWhole)
{
    velmox::test::TempDir scratch;
    auto const recording = velmox_editor::test::file_recording(library, scratch.path(), 20).id;
    auto gif = velmox_editor::test::ken_burns_request(std::pair { 64u, 48u });
    auto& still = std::get<velmox_editor::export_::MediaPayload>(gif.payload.value);
    // Twelve seconds at 25 frames a second is 300 frames instead of the usual five, so the kill
    // has time to land during the render.
    std::get<velmox_editor::export_::StillSource>(still.source.value).duration = 12;
    still.gif = { .width = 320, .fps = 25 };
    struct Case {
        std::string_view name;
        std::string capture;
        velmox_editor::export_::PersistedExportRequest request;
        std::string extension;
        double seconds;
    };
    Case const cases[] = {
        { "an animated still as a GIF", capture, gif, "gif", 12 },
        { "a recording as an MP4", recording, velmox_editor::test::recording_request("mp4", velmox_editor::test::plain_recording(20)), "mp4", 20 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        view.sent.clear();
        delivery.delivered.clear();
        platform.steps.clear();
        platform.turn = 0;
        // Twice the usual limit, because the session has to render a long export from beginning to
        // end.
        platform.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::string text;
        velmox_editor::export_::write_export_request(c.request, text);
        auto const* media = std::get_if<velmox_editor::export_::MediaPayload>(&c.request.payload.value);
        // Only a recording source makes a Video job. The null check comes first because get_if
        // gives null for a request that is not a media payload.
        auto const kind = media && std::holds_alternative<velmox_editor::export_::RecordingSource>(media->source.value)
            ? velmox_core::library::domain::ExportJobKind::Video
            : velmox_core::library::domain::ExportJobKind::Still;
        // Nothing in this process is running jobs yet, so the child makes the first attempt.
        auto const job = value_or_throw(library.queue_export_job(c.capture, kind, c.extension,
            std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size())));

        pid_t child = -1;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The child is this same test program, found through Linux's /proc and started with a
        // filter that picks the one disabled test.
        auto const self = fs::read_symlink("/proc/self/exe").string();
        ASSERT_EQ(velmox::test::spawn_program(child,
                      { self, "--gtest_also_run_disabled_tests", "--gtest_filter=ExportHandoffChild.DISABLED_RendersUntilKilled" },
                      { { "VELMOX_TEST_LIBRARY_DIR", library.dir.string() } }, actions, attributes),
            0);
        // Killed once the job's scratch directory is there: the runner has the job in hand,
        // and the render has not been published.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polled every millisecond to catch the render early. If the wait runs out, the status
        // check below fails unless the job was claimed.
        while (!export_started(library.dir) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, SIGKILL);
        // Waiting for the child to be gone makes sure it can no longer touch the library or the
        // files when they are checked.
        int status = 0;
        ::waitpid(child, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // A killed process cannot record how its job ended, so the row still says Running. Another
        // status would mean the kill missed the render.
        ASSERT_EQ(value_or_throw(library.export_job(job.id))->status, ExportJobStatus::Running) << "killed after the export ended";
        EXPECT_FALSE(fs::exists(library.dir / job.output_file));

        wait_for([&] { return !delivery.delivered.empty(); });
        platform.then([&] { post({ Message::Cancel {} }); });
        run();

        ASSERT_EQ(delivery.delivered.size(), 1u);
        // A cut-off file would probe shorter than the 12 or 20 seconds asked for, or give -1. The
        // half second leaves room for rounding to whole frames.
        EXPECT_NEAR(probed_seconds(delivery.delivered[0].file, scratch / fmt::format("delivered.{}", c.extension)), c.seconds, 0.5);
        auto const resumed = *value_or_throw(library.export_job(job.id));
        EXPECT_EQ(resumed.status, ExportJobStatus::Completed);
        // One attempt by the killed child and one by this session.
        EXPECT_EQ(resumed.attempt_count, 2u);
        EXPECT_FALSE(fs::exists(library.dir / resumed.output_file));
        // The scratch directory left by the killed child must be gone too, not just the one from
        // the resumed run.
        EXPECT_TRUE(fs::is_empty(velmox_editor::export_::scratch_parent(library.dir)));
    }
}

}
