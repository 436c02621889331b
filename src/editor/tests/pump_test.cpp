// The session loop over fake ports and a real library in a temporary HOME: the events the
// page gets for library changes, the update state and the library and gallery commands.

#include "core/config/directories.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/tests/library_test_support.hpp"
#include "core/update/update.hpp"
#include "editor/json/json.hpp"
#include "editor/session/commands/commands.hpp"
#include "editor/session/gallery_responses.hpp"
#include "editor/session/workers/screenshot_import_worker.hpp"
#include "editor/session/ownership.hpp"
#include "editor/session/pump.hpp"
#include "editor/tests/recording_web_view.hpp"
#include "platform/distributed_notification.hpp"
#include "platform/main_loop.hpp"
#include "platform/screen_access.hpp"
#include "support/process_log.hpp"
#include "support/support.hpp"
#include "support/text_picture.hpp"

#include "scoped_variable.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace velmox_editor::session;
using velmox_core::library::Library;
using velmox_core::library::test::value_or_throw;
using velmox_editor::protocol::Message;
using velmox_core::update::UpdatePhase;
using velmox_core::update::UpdateState;

namespace fs = std::filesystem;

// Counts matches that do not overlap, because the search goes on behind each match. The text must
// not be empty: the step forward is its length.
std::size_t times_logged(std::string_view text)
{
    auto const logged = velmox::test::process_log();
    std::size_t count = 0;
    for (auto at = logged.find(text); at != std::string::npos; at = logged.find(text, at + text.size()))
        ++count;
    return count;
}

using velmox_editor::session::test::RecordingWebView;
using velmox::test::text_png;
using velmox_editor::session::test::Sent;

// A window that counts as visible throughout, so the loop under test does its work for a shown
// editor. Folder panels are answered from a field instead of by a user.
class VisibleWindow final : public WindowPort {
public:
    void show() override { }
    void hide() override { }
    bool is_visible() const override { return true; }
    velmox::Result<> begin_drag() override { return {}; }
    std::optional<fs::path> choose_directory(std::string_view title, std::string_view message) override
    {
        // Recorded before the answer is given, so a cancelled panel shows up here as well.
        panels.push_back(fmt::format("{}: {}", title, message));
        return chosen;
    }

    // What the user picks in every folder panel; none cancels it.
    std::optional<fs::path> chosen;
    // One "title: message" line per panel opened, in order. It grows over several runs until a
    // test clears it.
    std::vector<std::string> panels;
};

// Each pump runs the test's next step; the last step cancels the session.
class ScriptedPlatform final : public PlatformPort {
public:
    bool is_main_thread() const override { return true; }
    // Ignores the time it is given and returns at once, so turns follow each other as fast as the
    // loop makes them. A test that needs time to pass has to sleep inside a step.
    void pump_events_for(std::chrono::milliseconds) override
    {
        if (turn < steps.size())
            steps[turn++]();
    }
    // The tests hand the loop a ready view and window, so a host is not needed. Asking for one
    // gives an error.
    velmox::Result<HostPorts> make_host(HostSetup) override { return velmox::fail("no host in these tests"); }

    std::vector<std::function<void()>> steps;
    // Index of the next step. It outlives a run, so a test that runs the loop again sets it back
    // to 0, or its new steps would be skipped.
    std::size_t turn = 0;
};

// Refuses each cloud request with the same text, which lets tests recognise the refusal in the
// answers to the page.
class RefusingCloud final : public commands::CloudShares {
public:
    velmox::Result<> revoke_share(std::string_view) override { return velmox::fail("service refused"); }
    velmox::Result<Renamed> rename_share(std::string_view, std::string_view) override { return velmox::fail("service refused"); }
    velmox::Result<> delete_hosted_export(std::string_view) override { return velmox::fail("service refused"); }
};

class CloudDelivery final : public DeliveryContext {
public:
    commands::CloudShares* cloud_shares() override { return &cloud; }
    RefusingCloud cloud;
};

// Owns what a session needs and runs the real loop over it. The library, view and queues last for
// the whole test, so a second run() goes on from what the first one left behind.
class PumpTest : public ::testing::Test {
protected:
    // Runs the loop with the commands queued up front until the steps are done.
    void run(std::vector<Message> messages = {})
    {
        // Held in a local, so the claim on the library's directory covers this run and the next
        // run makes its own.
        auto const claimed = value_or_throw(ownership::EditorOwnership::claim(library.dir));
        for (auto& message : messages)
            queues.messages->push(std::move(message));
        // Cancel is queued by a last step and not together with the messages, since commands
        // behind a cancel are not dispatched and the steps would have no turns left. The step is
        // appended to platform.steps, so steps that are reused for another run still contain the
        // earlier cancel.
        platform.steps.push_back([queues = queues] { queues.messages->push(Message { Message::Cancel {} }); });
        FrameStore frames(home.path() / "frames.json");
        pump::SessionResources resources { platform, view, window, queues, claimed, frames, library };
        resources.shortcuts = shortcuts;
        // Reads the fixture's field at each call, so a step can change the update state while the
        // loop runs. The counter shows how often the loop asks.
        resources.read_update_state = [this] {
            ++update_reads;
            return update_state;
        };
        pump::run_editor_pump(resources, delivery);
    }

    // Waits until a turn after the refresh deadline.
    static std::function<void()> wait_for_refresh()
    {
        // Blocks the loop's own thread, which is fine here because the steps run on it. The sleep
        // has to stay longer than the loop's refresh interval; the refresh itself comes in a turn
        // after the sleep.
        return [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    }

    // Declared first on purpose: members are made in this order, and Library::open() below must
    // already find the temporary HOME.
    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());
    ScriptedPlatform platform;
    RecordingWebView view;
    VisibleWindow window;
    CloudDelivery delivery;
    EditorQueues queues = EditorQueues::make();
    // Shared with the session, so a test can look up keys here after the loop has changed them.
    std::shared_ptr<EditorShortcutState> shortcuts = std::make_shared<EditorShortcutState>();
    UpdateState update_state = velmox_core::update::fallback_state(velmox_core::update::Updater::Present);
    int update_reads = 0;
};

// The event's arguments are a JSON array whose first element is the list of captures.
std::size_t entries_in(Sent const& library_event)
{
    return value_or_throw(velmox_editor::json::parse_value(library_event.args)).as_array()->at(0).as_array()->size();
}

TEST_F(PumpTest, ChangesMadeElsewhereReachThePageAsOneLibraryEvent)
{
    auto const png = velmox_core::library::test::png_bytes();
    // A second Library on the same directory plays the other process. Both captures are added
    // within one step, so a single refresh picks them up.
    platform.steps = {
        [&] {
            auto other = value_or_throw(Library::open(library.dir));
            value_or_throw(other.add(png, 8, 8));
            value_or_throw(other.add(png, 8, 8));
        },
        wait_for_refresh(),
        [] { },
    };
    run();
    auto const events = view.of("library");
    // One event with two entries: the page gets the whole list, not one event per capture.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(entries_in(events[0]), 2u);
}

TEST_F(PumpTest, ARefreshThatKeepsFailingWarnsOncePerRunOfFailures)
{
    // Tests that count log lines call this before the run whose lines they count.
    velmox::test::process_log_file();
    auto other = velmox_core::library::test::connect(velmox_core::library::persistence::database_path(library.dir));
    // A row another process wrote with a path outside the library cannot be loaded.
    auto const break_library = [&] {
        // The path climbs out of the library's directory, which makes loading fail for as long as
        // the row exists.
        velmox_core::library::test::insert_capture(other, { .id = "outside", .file = "../outside.png" });
    };
    auto const png = velmox_core::library::test::png_bytes();
    // Two runs of failures with a recovery between them: the first lasts three waits and the
    // second two. That gives two warnings, not five, and the second one shows that a success arms
    // the warning again.
    platform.steps = {
        break_library,
        wait_for_refresh(),
        wait_for_refresh(),
        wait_for_refresh(),
        [&] {
            // Removing the bad row ends the failures, and the new capture gives the successful
            // refresh something to send.
            velmox_core::library::test::exec(other, "DELETE FROM captures WHERE id = 'outside'");
            value_or_throw(value_or_throw(Library::open(library.dir)).add(png, 8, 8));
        },
        wait_for_refresh(),
        break_library,
        wait_for_refresh(),
        wait_for_refresh(),
    };
    run();
    EXPECT_EQ(times_logged("could not refresh the shared capture library"), 2u);
    auto const events = view.of("library");
    // Failed refreshes send nothing, so the recovery accounts for the one event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(entries_in(events[0]), 1u);
}

TEST_F(PumpTest, AnUnpublishableLibraryLogsOnceAndIsSentWhenItRecovers)
{
    velmox::test::process_log_file();
    // Preferences that cannot be read stop the library event from being built.
    auto const preferences = value_or_throw(velmox_core::config::app_support_dir()) / "config.json";
    auto const png = velmox_core::library::test::png_bytes();
    platform.steps = {
        [&] {
            // A directory where the file belongs makes reading the preferences fail, while the
            // library itself can still be refreshed.
            fs::create_directories(preferences);
            value_or_throw(value_or_throw(Library::open(library.dir)).add(png, 8, 8));
        },
        wait_for_refresh(),
        [] { },
        [] { },
        [&] {
            // Checked in the middle of the run, while the preferences are still broken: nothing
            // may have gone out so far.
            EXPECT_TRUE(view.of("library").empty());
            // The turns after this do not wait for another refresh deadline, so the pending event
            // has to be retried by itself on an ordinary turn.
            fs::remove(preferences);
        },
        [] { },
        [] { },
    };
    run();
    // The event is tried again on later turns, but the failure is logged once.
    EXPECT_EQ(times_logged("could not publish the refreshed capture library: "), 1u);
    auto const events = view.of("library");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(entries_in(events[0]), 1u);
}

TEST_F(PumpTest, AChangedUpdateStateIsSentOnceAndAnUnavailableOneIsNeverReadAgain)
{
    // The state changes once and is then read again after a second wait; the unchanged second
    // reading must not send another event.
    platform.steps = { [&] { update_state.phase = UpdatePhase::Checking; }, wait_for_refresh(), [] { }, wait_for_refresh(), [] { } };
    run();
    EXPECT_EQ(view.of("updateState").size(), 1u);

    // The same fixture is used again, so the events, the count of reads and the step index all
    // start afresh.
    view.sent.clear();
    update_reads = 0;
    // Without an updater the state is read once at the start. The change to Checking in the first
    // step goes unnoticed because the loop does not ask again.
    update_state = velmox_core::update::fallback_state(velmox_core::update::Updater::Absent);
    platform.turn = 0;
    platform.steps = { [&] { update_state.phase = UpdatePhase::Checking; }, wait_for_refresh(), [] { } };
    run();
    EXPECT_EQ(update_reads, 1);
    EXPECT_TRUE(view.of("updateState").empty());
}

// Turns that wait (at most a minute) until `done` holds, then pass quickly.
std::vector<std::function<void()>> turns_until(std::function<bool()> done)
{
    // 6000 turns of 10 ms make the minute. If done never holds, the steps still run out and the
    // session is cancelled, so the test fails on its checks and does not hang.
    return std::vector<std::function<void()>>(6000, [done] {
        if (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

bool ocr_finished(RecordingWebView const& view)
{
    // The first argument names the phase. Anything but "indexing" ends the run, so this holds for
    // "complete" as well as for "error".
    for (auto const& event : view.of("ocrProgress"))
        if (!event.args.starts_with(R"(["indexing")"))
            return true;
    return false;
}

// The type of every event of the two kinds, in the order sent.
std::vector<std::string> progress_and_status(RecordingWebView const& view)
{
    // Status events are noted by type alone, so the tests check when they are sent and not the
    // counts they carry.
    std::vector<std::string> seen;
    for (auto const& event : view.sent) {
        if (event.type == "ocrProgress")
            seen.push_back(event.args);
        else if (event.type == "searchIndexStatus")
            seen.push_back(event.type);
    }
    return seen;
}

TEST_F(PumpTest, RecognisedTextMakesAStillSearchableUntilTheIndexIsDeleted)
{
    auto const png = text_png("Velmox 4242");
    auto const id = value_or_throw(library.add(png, 640, 160)).id;
    // Recognition finishes some turns later, so the loop has to keep turning until the end is
    // reported.
    platform.steps = turns_until([&] { return ocr_finished(view); });
    run({ Message { Message::OcrIndex { velmox_editor::protocol::OcrIndexMode::Pending } } });
    // The middle numbers are done and total: 0 of 1, then 1 of 1. The index status comes before
    // "complete", whose counts are back at 0.
    EXPECT_EQ(progress_and_status(view), (std::vector<std::string> {
        R"(["indexing",0,1,null])", R"(["indexing",1,1,null])", "searchIndexStatus", R"(["complete",0,0,null])" }));
    auto const hits = value_or_throw(library.search_captures("4242", {}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, id);

    // Nothing is left to read: no run starts.
    view.sent.clear();
    platform.turn = 0;
    // One empty step is enough, because the answer does not depend on a recognition run.
    platform.steps = { [] { } };
    run({ Message { Message::OcrIndex { velmox_editor::protocol::OcrIndexMode::Pending } } });
    EXPECT_EQ(progress_and_status(view), (std::vector<std::string> { "searchIndexStatus", R"(["complete",0,0,null])" }));

    view.sent.clear();
    platform.turn = 0;
    // The steps of the run before are used again; their cancel ends this run too.
    run({ Message { Message::OcrIndex { velmox_editor::protocol::OcrIndexMode::Delete } } });
    EXPECT_EQ(progress_and_status(view), (std::vector<std::string> { "searchIndexStatus", R"(["complete",0,0,null])" }));
    // Deleting the index removes the recognised text. The capture stays in the library but can no
    // longer be found by it.
    EXPECT_TRUE(value_or_throw(library.search_captures("4242", {})).empty());
}

TEST_F(PumpTest, StillsWhoseTextCannotBeReadAreCountedWhenTheRunEnds)
{
    velmox::test::process_log_file();
    auto const png = velmox_core::library::test::png_bytes();
    // The files are removed but the entries stay, so the index run still takes both captures and
    // fails to open each.
    for (int i = 0; i < 2; ++i)
        fs::remove(library.dir / value_or_throw(library.add(png, 8, 8)).file);
    platform.steps = turns_until([&] { return ocr_finished(view); });
    run({ Message { Message::OcrIndex { velmox_editor::protocol::OcrIndexMode::All } } });
    // A failed capture counts as done, so progress goes from 0 to 2 of 2. The failures show at the
    // end, as one "error" with their number.
    EXPECT_EQ(progress_and_status(view), (std::vector<std::string> { R"(["indexing",0,2,null])", R"(["indexing",1,2,null])",
        R"(["indexing",2,2,null])", "searchIndexStatus",
        R"(["error",0,0,"2 screenshots could not be indexed. Re-index to try again."])" }));
    EXPECT_EQ(times_logged("could not index local screenshot text for "), 2u);
}

// Matches the whole argument text, so a scan that ends differently does not count, and turns_until
// then uses up its minute.
bool scan_complete(RecordingWebView const& view)
{
    for (auto const& event : view.of("screenshotImport"))
        if (event.args == R"(["directory-scan","Screenshot folder","complete",null,null])")
            return true;
    return false;
}

// The gallery's own line, through the session's commands: what the folder holds joins the
// library once, and its text becomes searchable.
TEST_F(PumpTest, ScreenshotFolderImagesJoinTheLibraryOnceAndTheirTextIsSearchable)
{
    // The default folder lies in the temporary HOME, so the test can create and fill it itself.
    auto const folder = value_or_throw(velmox_core::config::default_screenshot_directory());
    fs::create_directories(folder);
    // Two pictures with different text, so the search for "4242" further down has to pick the
    // right one.
    for (auto const& [name, text] : { std::pair { "plain.png", "Nothing here" }, std::pair { "code.png", "Velmox 4242" } }) {
        auto const png = text_png(text);
        velmox::test::write_file(folder / name, std::string(png.begin(), png.end()));
    }
    platform.steps = turns_until([&] { return scan_complete(view); });
    run({ Message { Message::ScanScreenshotDirectory {} }, Message { Message::ScanScreenshotDirectory {} } });
    std::vector<std::string> states;
    for (auto const& event : view.of("screenshotImport")) {
        auto const args = value_or_throw(velmox_editor::json::parse_value(event.args));
        // The arguments are an identity, a name, a state, the entry and a message, so index 2 is
        // the state and index 3 the entry.
        auto const& list = *args.as_array();
        states.push_back(*list.at(2).as_string());
        // Only an imported file comes with its entry.
        EXPECT_EQ(list.at(3).is_null(), states.back() != "imported") << event.args;
    }
    // The second command found the scan running and was ignored.
    EXPECT_EQ(states, (std::vector<std::string> { "importing", "importing", "imported", "imported", "complete" }));
    // Two images and two scan commands leave two entries.
    ASSERT_EQ(library.entries.size(), 2u);
    std::map<std::string, std::string> ids_by_file;
    for (auto const& entry : library.entries) {
        ASSERT_TRUE(entry.provenance);
        auto const* source = std::get_if<velmox_core::library::domain::CaptureProvenance::ScreenshotDirectory>(&entry.provenance->source);
        ASSERT_NE(source, nullptr);
        // Compared with the canonical folder, since the stored path is resolved and a temporary
        // directory may be reached through a link.
        EXPECT_EQ(fs::path(source->file.path).parent_path(), fs::canonical(folder));
        // Which image is imported first is not assumed, so the ids are looked up by file name.
        ids_by_file[fs::path(source->file.path).filename()] = entry.id;
    }

    view.sent.clear();
    platform.turn = 0;
    platform.steps = turns_until([&] { return ocr_finished(view); });
    run({ Message { Message::OcrIndex { velmox_editor::protocol::OcrIndexMode::Pending } } });
    auto const hits = value_or_throw(library.search_captures("4242", {}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, ids_by_file["code.png"]);

    view.sent.clear();
    platform.turn = 0;
    platform.steps = turns_until([&] { return scan_complete(view); });
    run({ Message { Message::ScanScreenshotDirectory {} } });
    // A repeated scan of known files reports its end and nothing else: no file goes through
    // "importing" again.
    EXPECT_EQ(view.of("screenshotImport"),
        (std::vector<Sent> { { "screenshotImport", R"(["directory-scan","Screenshot folder","complete",null,null])" } }));
    EXPECT_EQ(library.entries.size(), 2u);
}

TEST_F(PumpTest, AScreenshotImportedTwiceIsAnsweredAsImportedWithoutANewEntry)
{
    velmox::test::TempDir folder;
    auto const png = text_png("twice");
    velmox::test::write_file(folder / "twice.png", std::string(png.begin(), png.end()));
    auto const candidates = value_or_throw(screenshots::scan_candidates({ folder.path(), {} }));
    ASSERT_EQ(candidates.size(), 1u);
    // Imports directly, without the loop, so that one and the same result can be handed to the
    // library twice.
    auto const imported = screenshots::import_candidate(candidates[0]);
    responses::finish_screenshot_import(view, library, false, imported);
    responses::finish_screenshot_import(view, library, false, imported);
    auto const events = view.of("screenshotImport");
    ASSERT_EQ(events.size(), 2u);
    // The first answer carries the new entry as an object. The second still says "imported", but
    // with null in its place, so the page adds nothing.
    EXPECT_NE(events[0].args.find(R"("imported",{)"), std::string::npos) << events[0].args;
    EXPECT_EQ(events[1].args, fmt::format(R"(["{}","twice.png","imported",null,null])", candidates[0].identity));
    EXPECT_EQ(library.entries.size(), 1u);
}

TEST_F(PumpTest, ABulkExportIsAnnouncedAndItsEndReported)
{
    auto const png = velmox_core::library::test::png_bytes();
    auto const kept = value_or_throw(library.add(png, 8, 8)).id;
    auto const lost = value_or_throw(library.add(png, 8, 8)).id;
    // Captured by reference below, because the second run uses the same steps with a lower number.
    // The first run expects three lines: the refusal of the empty selection, the announcement and
    // the result.
    std::size_t status_lines = 3;
    platform.steps = turns_until([&] { return view.of("saved").size() >= status_lines; });
    run({ Message { Message::ExportCaptures { .ids = {} } }, Message { Message::ExportCaptures { .ids = { kept, lost, kept } } } });
    auto const saved = view.of("saved");
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].args, R"(["Could not start the bulk export: select at least one capture to export"])");
    // The announcement counts the ids as sent, three, while the result counts originals, two,
    // because kept was selected twice.
    EXPECT_EQ(saved[1].args, R"(["Exporting 3 originals in the background…"])");
    auto const folder = value_or_throw(velmox_core::config::default_screenshot_directory());
    EXPECT_TRUE(saved[2].args.starts_with(fmt::format(R"(["Exported 2 originals to {}/Velmox Export )", folder.string()))) << saved[2].args;

    view.sent.clear();
    platform.turn = 0;
    status_lines = 2;
    // The entry stays in the library but its file is gone, so the export starts and then fails.
    fs::remove(library.dir / library.entry(lost)->file);
    run({ Message { Message::ExportCaptures { .ids = { kept, lost } } } });
    // Announcement and failure: the error takes the place of the result line.
    ASSERT_EQ(view.of("saved").size(), 2u);
    EXPECT_TRUE(view.of("saved")[1].args.starts_with(R"(["Could not export selected originals: could not open )")) << view.of("saved")[1].args;
}

// Makes one command with count updates that go through the ids in turn, starting again after the
// last. ids must not be empty, because the index is taken modulo its size.
std::vector<Message> tag_updates(std::size_t count, std::vector<std::string> const& ids)
{
    Message::SetCaptureTagsBulk bulk;
    for (std::size_t i = 0; i < count; ++i)
        bulk.updates.push_back({ .id = ids[i % ids.size()], .tags = { "work" } });
    return { Message { std::move(bulk) } };
}

TEST_F(PumpTest, BulkTagUpdatesStopAtTheLimitAndAtTheFirstFailure)
{
    auto const png = velmox_core::library::test::png_bytes();
    auto const id = value_or_throw(library.add(png, 8, 8)).id;
    auto const limit_error = R"("Bulk tag updates cannot exceed 500 captures")";

    // One more than the limit of 500: the command is refused as a whole and the list of applied
    // updates stays empty.
    run(tag_updates(501, { id }));
    ASSERT_EQ(view.of("captureTagsBulk").size(), 1u);
    EXPECT_EQ(view.of("captureTagsBulk")[0].args, fmt::format("[[],{}]", limit_error));
    EXPECT_EQ(view.of("saved").at(0).args, fmt::format("[\"Bulk tag update stopped: {}\"]", "Bulk tag updates cannot exceed 500 captures"));

    view.sent.clear();
    platform.turn = 0;
    platform.steps.clear();
    // Exactly 500 is still allowed. The updates all name the same capture, so it is updates that
    // count and not different captures.
    run(tag_updates(500, { id }));
    auto const applied = value_or_throw(velmox_editor::json::parse_value(view.of("captureTagsBulk").at(0).args));
    EXPECT_EQ(applied.as_array()->at(0).as_array()->size(), 500u);

    view.sent.clear();
    platform.turn = 0;
    // The third id is unknown. The answer lists the two updates before it together with an error,
    // and the fourth, though valid, is not among them.
    run(tag_updates(4, { id, id, "missing", id }));
    auto const stopped = value_or_throw(velmox_editor::json::parse_value(view.of("captureTagsBulk").at(0).args));
    EXPECT_EQ(stopped.as_array()->at(0).as_array()->size(), 2u);
    EXPECT_NE(stopped.as_array()->at(1).as_string(), nullptr);
}

TEST_F(PumpTest, LibraryCommandsAnswerThePage)
{
    auto const png = velmox_core::library::test::png_bytes();
    auto const id = value_or_throw(library.add(png, 8, 8)).id;
    // The commands are dispatched in the order queued, with a cancel before the last one to show
    // that the image request behind it gets no answer.
    run({
        Message { Message::SearchCaptures { .request_id = 7, .query = "nothing-matches-this", .filters = {} } },
        Message { Message::SetTitle { .id = id, .title = "" } },
        Message { Message::Persist { .id = "missing", .doc = "{}" } },
        Message { Message::DeleteCapture { .id = id } },
        Message { Message::Cancel {} },
        Message { Message::Image { .id = id } },
    });
    EXPECT_EQ(view.of("captureSearch"), (std::vector<Sent> { { "captureSearch", "[7,[],null]" } }));
    auto const title = value_or_throw(velmox_editor::json::parse_value(view.of("captureTitle").at(0).args));
    // Clearing a title is not an error: the second argument is null, and the third is the
    // automatic name, which must not be empty.
    EXPECT_TRUE(title.as_array()->at(1).is_null());
    EXPECT_NE(*title.as_array()->at(2).as_string(), "");
    EXPECT_EQ(view.of("saved").at(0).args, R"(["Automatic display name restored."])");
    // The cloud refuses, so the local capture is kept as well. Otherwise a shared copy could
    // outlive the entry that leads to it.
    EXPECT_EQ(view.of("captureDeleted").at(0).args, fmt::format(R"(["{}","service refused"])", id));
    EXPECT_NE(library.entry(id), nullptr);
    // Nothing after cancel is dispatched.
    EXPECT_TRUE(view.of("image").empty());
    EXPECT_TRUE(view.of("document").empty());
}

TEST_F(PumpTest, SearchHitsKeepTheirScoreAndAMissingSnippet)
{
    auto const png = velmox_core::library::test::png_bytes();
    auto const id = value_or_throw(library.add(png, 8, 8)).id;
    value_or_throw(library.set_title(id, "Quarterly report"));
    // Asked directly from the library first, to have the score and the missing snippet to compare
    // the page's answer with.
    auto const expected = value_or_throw(library.search_captures("quarterly", {}));
    ASSERT_EQ(expected.size(), 1u);
    // The match is in the title, which gives no snippet. The test rests on this, so it is checked
    // before the loop runs.
    ASSERT_FALSE(expected[0].snippet);

    run({ Message { Message::SearchCaptures { .request_id = 3, .query = "quarterly", .filters = {} } } });
    auto const events = view.of("captureSearch");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].args.find(R"("snippet":null)"), std::string::npos) << events[0].args;
    auto const answer = value_or_throw(velmox_editor::json::parse_value(events[0].args));
    auto const& hit = *answer.as_array()->at(1).as_array()->at(0).as_object();
    EXPECT_EQ(*hit.find("id")->as_string(), id);
    auto const score = hit.find("score")->to_double();
    ASSERT_TRUE(score);
    // Compared bit for bit: the score has to survive being written as JSON text and parsed back.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*score), std::bit_cast<std::uint64_t>(expected[0].score));
}

}

namespace settings {

using velmox_core::config::Preferences;
using velmox_editor::test::ScopedVariable;

// Adds the menu's default shortcuts to the session and helpers that read back what a settings
// command told the page and left on disk.
class SettingsTest : public PumpTest {
protected:
    SettingsTest() { velmox_editor::menu::install_shortcuts(*shortcuts, {}); }

    // Runs the loop again with only these commands.
    void run_again(std::vector<Message> messages)
    {
        view.sent.clear();
        platform.turn = 0;
        // With the old steps gone, run() adds the cancel as the single step, so the commands are
        // handled and the session ends on its first scripted turn.
        platform.steps.clear();
        run(std::move(messages));
    }

    // Status lines come as "saved" events whose first argument is the text.
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> texts;
        for (auto const& event : view.of("saved"))
            texts.push_back(*value_or_throw(velmox_editor::json::parse_value(event.args)).as_array()->at(0).as_string());
        return texts;
    }

    // Loads from disk at each call, so the checks see what was really stored and not a copy held
    // by the session.
    static Preferences preferences() { return value_or_throw(Preferences::load()); }
    static fs::path config_file() { return value_or_throw(velmox_core::config::app_support_dir()) / "config.json"; }
    // The script lies in the library's directory, apart from config.json.
    fs::path script_file() const { return library.dir / commands::upload_script_file; }
};

Message config(Message::Config config)
{
    return Message { std::move(config) };
}

TEST_F(SettingsTest, ConfigKeepsTheUploadScriptApartAndSavesOnlyWhatChanged)
{
    // The script alone is written, without a word and without touching the preferences.
    run_again({ config({ .upload_script = "echo one" }) });
    EXPECT_EQ(velmox::test::read_file(script_file()), "echo one");
    EXPECT_TRUE(statuses().empty());
    // Without a changed preference the file is not even created.
    EXPECT_FALSE(fs::exists(config_file()));

    // Only "uploadBackend", which has no field: nothing at all.
    run_again({ config({}) });
    EXPECT_TRUE(view.sent.empty());
    EXPECT_FALSE(fs::exists(config_file()));

    // Exactly as long as the limit allows, so this script must still be stored.
    std::string const longest(commands::upload_script_limit, 'a');
    run_again({ config({
        .upload_script = longest,
        .retention = velmox_editor::protocol::Retention { .max_entries = 10, .max_age_days = std::nullopt, .max_bytes = 1000 },
        .notifications = false,
        .capture_shortcut = "⌃⇧7",
        .editor_shortcut_overrides = std::map<std::string, std::string> { { "close", "⇧⌘K" } },
        .share_expiration_seconds = 3600,
        .update_channel = velmox_editor::protocol::UpdateChannel::Beta,
        .onboarding_completed = true,
    }) });
    EXPECT_EQ(velmox::test::read_file(script_file()), longest);
    // One status line for the whole command, although seven preferences change along with the
    // script.
    EXPECT_EQ(statuses(), std::vector<std::string> { "Local preferences saved." });
    auto saved = preferences();
    EXPECT_FALSE(saved.notifications);
    EXPECT_EQ(saved.retention.max_entries, 10u);
    EXPECT_EQ(saved.retention.max_bytes, 1000u);
    EXPECT_EQ(saved.shortcuts.capture, "⌃⇧7");
    EXPECT_EQ(saved.shortcuts.editor, (std::map<std::string, std::string> { { "close", "⇧⌘K" } }));
    EXPECT_EQ(saved.share_expiration_seconds, 3600u);
    EXPECT_EQ(saved.update_channel, velmox_core::config::UpdateChannel::Beta);
    EXPECT_TRUE(saved.onboarding.completed);
    // The menu takes the new shortcut at once.
    EXPECT_TRUE(velmox_editor::menu::match_key_equivalent(*shortcuts, U'k', velmox_editor::menu::shift | velmox_editor::menu::command));
    // The override replaces the default key of the item and is not added to it: ⌘W no longer
    // closes.
    EXPECT_FALSE(velmox_editor::menu::match_key_equivalent(*shortcuts, U'w', velmox_editor::menu::command));

    // One byte too many: the script is dropped, the other members still apply; 0 is no expiration.
    run_again({ config({ .upload_script = longest + "b", .include_window_titles = false, .share_expiration_seconds = 0 }) });
    // Still the earlier script: one that is too long is not cut to fit, and the stored one is not
    // removed.
    EXPECT_EQ(velmox::test::read_file(script_file()), longest);
    EXPECT_EQ(statuses(), std::vector<std::string> { "Local preferences saved." });
    saved = preferences();
    EXPECT_FALSE(saved.privacy.include_window_titles);
    EXPECT_EQ(saved.share_expiration_seconds, std::nullopt);
    // A member that the command leaves out keeps its stored value, here from the command before.
    EXPECT_FALSE(saved.notifications);
}

TEST_F(SettingsTest, PreferencesThatCannotBeSavedAreReported)
{
    velmox::test::process_log_file();
    // A directory in place of the file makes both commands fail, each with its own text.
    fs::create_directories(config_file());
    run_again({ config({ .notifications = false }), Message { Message::ResetSaveLocation {} } });
    auto const texts = statuses();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("Could not save local preferences: ")) << texts[0];
    EXPECT_TRUE(texts[1].starts_with("Could not save the export location: ")) << texts[1];
    EXPECT_EQ(times_logged("could not save local preferences: "), 1u);
}

TEST_F(SettingsTest, UiScaleIsClampedAndANonFiniteOneIgnored)
{
    run_again({
        Message { Message::UiScale { 0.5 } },
        Message { Message::UiScale { 2 } },
        Message { Message::UiScale { 1.25 } },
        Message { Message::UiScale { std::numeric_limits<double>::quiet_NaN() } },
        Message { Message::UiScale { -std::numeric_limits<double>::infinity() } },
    });
    // The scale is held between 0.7 and 1.6: 0.5 becomes 0.7, 2 becomes 1.6, and 1.25 passes.
    // Negative infinity is dropped and not clamped to 0.7, so five commands give three zooms.
    EXPECT_EQ(view.zooms, (std::vector<double> { 0.7, 1.6, 1.25 }));
}

TEST_F(SettingsTest, ChosenFoldersAreStoredAndResetOnesFallBackToTheDefault)
{
    // Exports and screenshots fall back to the same folder, so one expected text serves both
    // resets.
    auto const default_folder = fmt::format(R"(["{}/Pictures/screenshots"])", home.path().string());
    auto const exports = home.path() / "exports";
    auto const screenshots = home.path() / "shots";

    window.chosen = exports;
    run_again({ Message { Message::ChooseSaveLocation {} } });
    EXPECT_EQ(view.of("saveLocation"), (std::vector<Sent> { { "saveLocation", fmt::format(R"(["{}"])", exports.string()) } }));
    EXPECT_EQ(preferences().delivery.output_directory, exports);
    EXPECT_EQ(window.panels, std::vector<std::string> { "Choose Velmox save location: New exports will be saved in this folder." });

    run_again({ Message { Message::ResetSaveLocation {} } });
    EXPECT_EQ(view.of("saveLocation"), (std::vector<Sent> { { "saveLocation", default_folder } }));
    // A reset stores no folder instead of the default's path; the page is told the path that
    // results from it.
    EXPECT_EQ(preferences().delivery.output_directory, std::nullopt);

    // A cancelled panel answers nothing.
    window.chosen.reset();
    // The list of panels is kept between runs, so it is emptied to see just the next one.
    window.panels.clear();
    run_again({ Message { Message::ChooseScreenshotDirectory {} } });
    EXPECT_TRUE(view.sent.empty());
    EXPECT_EQ(window.panels,
        std::vector<std::string> { "Choose screenshot folder: Images in this folder will be copied into your private Velmox gallery." });

    window.chosen = screenshots;
    run_again({ Message { Message::ChooseScreenshotDirectory {} } });
    EXPECT_EQ(view.of("screenshotDirectory"),
        (std::vector<Sent> { { "screenshotDirectory", fmt::format(R"(["{}"])", screenshots.string()) } }));
    EXPECT_EQ(preferences().screenshots.directory, screenshots);
    // The two folders are stored apart: choosing one for screenshots leaves the export folder
    // unset.
    EXPECT_EQ(preferences().delivery.output_directory, std::nullopt);

    run_again({ Message { Message::ResetScreenshotDirectory {} } });
    EXPECT_EQ(view.of("screenshotDirectory"), (std::vector<Sent> { { "screenshotDirectory", default_folder } }));
}

TEST_F(SettingsTest, UpdateRequestsWithoutASessionBusAreReported)
{
    // Never the autolaunched bus of an X session.
    ScopedVariable const bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmox-bus");
    ScopedVariable const display("DISPLAY", std::nullopt);
    run_again({
        Message { Message::UpdateCheck {} },
        Message { Message::UpdateDownload {} },
        Message { Message::UpdateInstall {} },
        Message { Message::UpdateAutomaticDownloads { true } },
    });
    auto const texts = statuses();
    // In the order of the commands above, since each one answers with its own status line.
    std::vector<std::string_view> const prefixes {
        "Could not check for updates: ", "Could not start the update: ", "Could not install the update: ",
        "Could not change automatic updates: "
    };
    ASSERT_EQ(texts.size(), prefixes.size());
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        EXPECT_TRUE(texts[i].starts_with(prefixes[i])) << texts[i];
}

TEST_F(SettingsTest, UpdateRequestsAndANewChannelAreBroadcast)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    std::vector<std::string> heard;
    std::vector<velmox::platform::distributed_notification::Observation> observations;
    // The observers are set up before the loop runs, or the broadcasts would be missed, and are
    // kept in the vector until the test ends. The callback copies name because the loop variable
    // is gone by the time it is called.
    for (std::string name : { "app.velmox.update.check", "app.velmox.update.automatic-download.disable",
             "app.velmox.update.channel.beta" })
        observations.push_back(value_or_throw(velmox::platform::distributed_notification::observe(name, [&heard, name] { heard.push_back(name); })));
    run_again({
        Message { Message::UpdateCheck {} },
        Message { Message::UpdateAutomaticDownloads { false } },
        config({ .update_channel = velmox_editor::protocol::UpdateChannel::Beta }),
    });
    // The scripted platform does not turn the real event loop, so the notifications are taken in
    // here. The deadline keeps a lost one from blocking the test.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.size() < 3 && std::chrono::steady_clock::now() < deadline)
        velmox::platform::run_event_loop_once(velmox::platform::EventLoop::CurrentThread, std::chrono::milliseconds(50));
    EXPECT_EQ(heard, (std::vector<std::string> { "app.velmox.update.check", "app.velmox.update.automatic-download.disable",
                         "app.velmox.update.channel.beta" }));
    // The update requests are silent when they succeed; the line comes from saving the channel.
    EXPECT_EQ(statuses(), std::vector<std::string> { "Local preferences saved." });
}

TEST_F(SettingsTest, ScreenPermissionReportsWhetherTheScreenCanBeRead)
{
    // Read from the machine the test runs on, so the test holds with and without a display.
    bool const readable = velmox::platform::screen_access::root_window_readable();
    run_again({ Message { Message::ScreenPermission { false } }, Message { Message::ScreenPermission { true } } });
    auto const expected = Sent { "screenPermission", readable ? "[true]" : "[false]" };
    EXPECT_EQ(view.of("screenPermission"), (std::vector<Sent> { expected, expected }));

    velmox::test::process_log_file();
    // Without a display the answer has to be false. The second variable marks the session as one
    // started by a coding agent, for which the prompt is suppressed and a line logged instead.
    ScopedVariable const display("DISPLAY", std::nullopt);
    ScopedVariable const agent("PI_SESSION_ID", "1");
    run_again({ Message { Message::ScreenPermission { true } } });
    EXPECT_EQ(view.of("screenPermission"), (std::vector<Sent> { { "screenPermission", "[false]" } }));
    EXPECT_EQ(times_logged("suppressed Screen Recording prompt inherited from a coding-agent session"), 1u);
}

TEST_F(SettingsTest, AnImageThatIsNoBase64IsNotCopied)
{
    velmox::test::process_log_file();
    // The space and the exclamation mark lie outside the base64 alphabet, so decoding fails before
    // anything reaches the clipboard.
    run_again({ Message { Message::CopyImage { "not base64!" } } });
    EXPECT_EQ(statuses(), std::vector<std::string> { "Could not copy image: editor exported invalid clipboard image data" });
    EXPECT_EQ(times_logged("could not copy editor image: editor exported invalid clipboard image data"), 1u);
}

TEST_F(SettingsTest, PickedEmojiReachThePageInOrderAndTheFocusGoesBack)
{
    // The view notes the request but reports that the picker did not open, which the page gets as
    // a status line.
    view.picker_opens = false;
    run_again({ Message { Message::Picker { .i = 3, .x = 10, .y = 20.5, .w = 30, .h = 40 } } });
    EXPECT_EQ(view.pickers, std::vector<std::string> { "3 10 20.5 30 40" });
    EXPECT_EQ(statuses(), std::vector<std::string> { "Could not open the Emoji & Symbols picker." });

    // The steps stand in for the picker by filling its queue; the empty step after each gives the
    // loop a turn to drain it.
    platform.steps = {
        [&] {
            queues.picked->push({ Picked::Emoji { "😀", 3 } });
            queues.picked->push({ Picked::Emoji { "👍🏽", 3 } });
            queues.picked->push({ Picked::Command {} });
        },
        [] { },
        // Escape: no result, but the page has the keyboard again.
        [&] { queues.picked->push({ Picked::Command {} }); },
        [] { },
    };
    // Reset by hand and not through run_again(), which would clear the steps just set.
    view.sent.clear();
    platform.turn = 0;
    run();
    EXPECT_EQ(view.of("picked"), (std::vector<Sent> {
                                     { "picked", R"([3,{"kind":"emoji","text":"😀"}])" },
                                     { "picked", R"([3,{"kind":"emoji","text":"👍🏽"}])" },
                                 }));
    // The focus goes back once for each of the two rounds, not once for each emoji.
    EXPECT_EQ(view.focused, 2);
}

TEST(EditorMenuCommands, ItemsQueueTheirMessagesOrTellThePage)
{
    struct Case {
        int tag;
        std::vector<Sent> events;
        std::vector<Message> messages;
    };
    // A command either tells the page through a "menu" event or queues a message for the session,
    // as Quit and Cancel do. Tags 0 and 44 do neither.
    Case const cases[] = {
        { 3, { { "menu", R"(["save"])" } }, {} },
        { 5, { { "menu", R"(["upload:protected"])" } }, {} },
        { 16, { { "menu", R"(["shortcuts"])" } }, {} },
        { 43, { { "menu", R"(["obscure:emoji"])" } }, {} },
        { 2, {}, { Message { Message::Quit {} } } },
        { 7, {}, { Message { Message::Cancel {} } } },
        { 0, {}, {} },
        { 44, {}, {} },
    };
    for (auto const& c : cases) {
        // A view and a queue of its own for each row, so that the empty lists below really mean
        // that nothing was sent or queued.
        RecordingWebView view;
        MessageQueue messages;
        velmox_editor::menu::perform_editor_command(c.tag, messages, view);
        EXPECT_EQ(view.sent, c.events) << c.tag;
        EXPECT_EQ(messages.take(), c.messages) << c.tag;
    }
}

}
