/*
 * Tests the link between the updater framework, the update state file and the requests that other
 * processes post. A recording framework stands in for the real one: it logs the calls it receives
 * together with the phase on disk at that moment, and keeps the delegate so that a test can play
 * the framework's callbacks. Requests travel over a private session bus and arrive only while the
 * main loop is pumped. The delegate is also tested on its own, directly on a shared state.
 */
#include "app/updates/updater.hpp"

#include "app/updates/delegate.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"
#include "support/process_log.hpp"
#include "support/support.hpp"

#include <chrono>
#include <fmt/core.h>
#include <functional>
#include <gtest/gtest.h>

namespace velmox::updates {
namespace {

namespace fs = std::filesystem;
namespace update = velmox_core::update;
using test::TempDir;
using test::TempHome;

// The log belongs to the whole process and holds records of earlier tests too. Callers therefore
// remember its size first and search just the part added since.
std::string logged()
{
    return test::process_log();
}

fs::path state_file(TempHome const& home)
{
    return home.support_directory() / "update-state.json";
}

std::string file_text(fs::path const& file)
{
    return fs::is_regular_file(file) ? test::read_file(file) : std::string("<none>");
}

UpdateState read_state(TempHome const& home)
{
    return update::read_update_state(state_file(home), update::Updater::Present);
}

// The call text that RecordingUpdater stores for a channel's feed, without the " @phase" suffix,
// which the expectations add.
std::string feed(std::string_view channel)
{
    return fmt::format("set_feed_url {}/{}/appcast.xml", VELMOX_RELEASE_FEED_BASE, channel);
}

// An updater that records every call with the phase the state file held at that moment,
// so the order of writes and calls shows.
class RecordingUpdater final : public Updater {
public:
    explicit RecordingUpdater(fs::path state_file)
        : m_state_file(std::move(state_file))
    {
    }

    void set_feed_url(std::string const& url) override { record("set_feed_url " + url); }
    bool automatically_downloads_updates() const override { return downloads; }
    void set_automatically_downloads_updates(bool on) override
    {
        // The flag changes before the call is recorded, and recording touches no state, so the
        // phase in the entry is still the one that the caller had written by then.
        downloads = on;
        record(fmt::format("set_automatically_downloads_updates {}", on));
    }
    void set_automatically_checks_for_updates(bool on) override
    {
        checks = on;
        record(fmt::format("set_automatically_checks_for_updates {}", on));
    }
    void reset_update_cycle() override { record("reset_update_cycle"); }
    void check_for_update_information() override { record("check_for_update_information"); }
    void check_for_updates() override { record("check_for_updates"); }

    bool downloads = true;
    bool checks = false;
    std::vector<std::string> calls;

private:
    void record(std::string call)
    {
        // Reads the file and not the shared state in memory: "check_for_updates @checking" proves
        // that the phase was published before the call was made. A file that doesn't exist yet
        // shows as "@none".
        auto const state = update::read_update_state(m_state_file, update::Updater::Present);
        calls.push_back(fmt::format("{} @{}", call, fs::exists(m_state_file) ? update::phase_name(state.phase) : "none"));
    }

    fs::path m_state_file;
};

// Plays both framework and controller, so the controller it returns is itself. shared_from_this
// requires that the object is already owned by a shared_ptr.
class RecordingFramework final : public UpdaterFramework
    , public UpdaterController
    , public std::enable_shared_from_this<RecordingFramework> {
public:
    explicit RecordingFramework(fs::path state_file)
        : recording(std::make_shared<RecordingUpdater>(std::move(state_file)))
    {
    }

    Result<std::shared_ptr<UpdaterController>> create_updater_controller(std::shared_ptr<UpdaterDelegate> given) override
    {
        // Kept so that tests can call the delegate as the framework would.
        delegate = std::move(given);
        return std::shared_ptr<UpdaterController>(shared_from_this());
    }
    std::shared_ptr<Updater> updater() override { return recording; }
    void check_for_updates() override { recording->check_for_updates(); }

    std::shared_ptr<RecordingUpdater> recording;
    std::shared_ptr<UpdaterDelegate> delegate;
};

// Dispatches the main context until `done` holds; false after a generous wait.
bool pump_until(std::function<bool()> const& done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline, so something already true succeeds without a
    // dispatch.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        platform::run_event_loop_once(platform::EventLoop::Application, std::chrono::milliseconds(20));
    }
    return true;
}

// Has to run once the temporary HOME is in place and before the bridge starts, because starting
// picks the feed from the saved channel.
void prefer_channel(UpdateChannel channel)
{
    velmox_core::config::Preferences preferences;
    preferences.update_channel = channel;
    ASSERT_TRUE(preferences.save());
}

// A running bridge on the recording framework in a fresh HOME, on a bus of this process
// alone: other tests post the same requests.
struct Bridge {
    // Runs after the members are initialized but before start(), so the private bus is in place
    // before requests are observed.
    Bridge() { test::PrivateSessionBus::use_for_this_process(); }

    // Order matters here: the framework's initializer takes its path from `home`. Destruction runs
    // the other way, so the handle goes first, while framework and HOME still exist.
    TempHome home;
    std::shared_ptr<RecordingFramework> framework = std::make_shared<RecordingFramework>(state_file(home));
    std::optional<UpdaterHandle> handle;

    RecordingUpdater& updater() { return *framework->recording; }
    UpdaterDelegate& delegate() { return *framework->delegate; }

    // Separate from construction so that a test can save preferences or set the updater's flags
    // first. A failed assertion leaves this function alone, not the test that called it.
    void start()
    {
        auto started = start_with_framework(framework);
        ASSERT_TRUE(started) << started.error().full();
        handle = std::move(*started);
    }
};

TEST(StartUpdater, PublishesTheUnavailableStateAndNoHandle)
{
    TempHome home;
    // Success with an empty handle is the normal result without a framework: nothing runs, but the
    // file tells readers that updates are unavailable.
    auto const started = start_updater();
    ASSERT_TRUE(started) << started.error().full();
    EXPECT_FALSE(*started);
    EXPECT_EQ(file_text(state_file(home)),
        R"({"current":{"version":"0.1.10","build":"dev"},"available":null,"phase":"unavailable","automaticallyDownloads":false,"error":null})");
}

TEST(StartUpdater, AnUnwritableStateOnlyWarns)
{
    TempHome home;
    // A directory at the path of the state file makes replacing that file fail.
    fs::create_directories(state_file(home));
    auto const before = logged();
    auto const started = start_updater();
    ASSERT_TRUE(started) << started.error().full();
    EXPECT_FALSE(*started);
    EXPECT_NE(logged().substr(before.size()).find("could not publish unavailable update state: could not replace"), std::string::npos) << logged();
}

TEST(StartUpdater, BeginsIdleOnThePreferredChannel)
{
    Bridge bridge;
    prefer_channel(UpdateChannel::Beta);
    bridge.start();
    // "@none" shows that the feed is set before the first state is written.
    EXPECT_EQ(bridge.updater().calls, std::vector<std::string> { feed("beta") + " @none" });
    auto expected = update::fallback_state(update::Updater::Present);
    expected.automatically_downloads = true; // copied from the updater
    EXPECT_EQ(read_state(bridge.home), expected);
}

TEST(StartUpdater, FailsWhenTheFirstStateCannotBeWritten)
{
    Bridge bridge;
    fs::create_directories(state_file(bridge.home));
    // With a framework the same obstacle is an error returned to the caller, where start_updater
    // above merely logs a warning.
    auto const started = start_with_framework(bridge.framework);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with("could not replace")) << started.error().full();
}

TEST(UpdateRequests, EachRequestReachesTheUpdater)
{
    struct Case {
        UpdateRequest request;
        std::vector<std::string> calls;
        UpdatePhase phase;                  // after the request
        bool downloads = true; // the state's automatic downloads afterwards
        bool available_kept = true;
    };
    // Each starts from: available 0.2.0, phase error "offline", automatic downloads and
    // checks on.
    Case const cases[] = {
        { UpdateRequest::Check, { "check_for_update_information @checking" }, UpdatePhase::Checking },
        { UpdateRequest::Download, { "check_for_updates @checking" }, UpdatePhase::Checking },
        { UpdateRequest::Install, { "check_for_updates @error" }, UpdatePhase::Error },
        { UpdateRequest::EnableAutomaticDownloads,
            { "set_automatically_checks_for_updates true @error", "set_automatically_downloads_updates true @error" },
            UpdatePhase::Error },
        { UpdateRequest::DisableAutomaticDownloads, { "set_automatically_downloads_updates false @error" }, UpdatePhase::Error, false },
        { UpdateRequest::UseStableChannel,
            { feed("stable") + " @error", "reset_update_cycle @checking", "check_for_update_information @checking" },
            UpdatePhase::Checking, true, false },
        { UpdateRequest::UseBetaChannel,
            { feed("beta") + " @error", "reset_update_cycle @checking", "check_for_update_information @checking" },
            UpdatePhase::Checking, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(update::notification_name(c.request));
        Bridge bridge;
        bridge.updater().checks = true;
        bridge.start();
        // Brings the state to the common starting point through the delegate, after which the
        // calls made by starting are cleared, leaving those of the request.
        bridge.delegate().failed_to_download_update({ "0.2.0", "42" }, "offline");
        bridge.updater().calls.clear();
        auto const before = file_text(state_file(bridge.home));

        ASSERT_TRUE(update::post_update_request(c.request));
        // Waits for the number of calls and compares their text afterwards, so a wrong call shows
        // up as a readable difference and not as a timeout.
        ASSERT_TRUE(pump_until([&] { return bridge.updater().calls.size() >= c.calls.size(); }));
        EXPECT_EQ(bridge.updater().calls, c.calls);
        auto const state = read_state(bridge.home);
        EXPECT_EQ(state.phase, c.phase);
        EXPECT_EQ(state.automatically_downloads, c.downloads);
        // No request turns automatic checks off, not even the one that disables automatic
        // downloads.
        EXPECT_TRUE(bridge.updater().checks);
        EXPECT_EQ(state.available.has_value(), c.available_kept);
        if (c.phase != UpdatePhase::Error) {
            EXPECT_EQ(state.error, std::nullopt);
        }
        // Install must leave the file identical to the byte, which is stricter than comparing the
        // parsed fields.
        if (c.request == UpdateRequest::Install) {
            EXPECT_EQ(file_text(state_file(bridge.home)), before);
        }
    }
}

TEST(UpdateRequests, ArriveFromOtherProcesses)
{
    Bridge bridge;
    // Starting on beta makes the request for stable a real change of channel.
    prefer_channel(UpdateChannel::Beta);
    bridge.start();
    bridge.updater().calls.clear();
    // The signal comes from a separate gdbus process, so it has to cross the bus; the object path
    // and signal name must match what the bridge listens for.
    auto const sent = test::run_process({ "gdbus", "emit", "--session", "--object-path", "/app/velmox/Notification",
        "--signal", "app.velmox.update.channel.stable" });
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(pump_until([&] { return bridge.updater().calls.size() >= 3; }));
    EXPECT_EQ(bridge.updater().calls,
        (std::vector<std::string> { feed("stable") + " @idle", "reset_update_cycle @checking", "check_for_update_information @checking" }));
}

TEST(UpdateRequests, NoneArriveAfterTheHandleIsDropped)
{
    Bridge bridge;
    bridge.start();
    bridge.updater().calls.clear();
    bridge.handle.reset();
    bool witnessed = false;
    // Silence can't be waited for, so a second observer of the same notification marks the moment
    // of delivery. Once it has fired, a bridge still listening would have had its chance to react.
    auto witness = platform::distributed_notification::observe(update::notification_name(UpdateRequest::Check), [&] { witnessed = true; });
    ASSERT_TRUE(witness);
    ASSERT_TRUE(update::post_update_request(UpdateRequest::Check));
    ASSERT_TRUE(pump_until([&] { return witnessed; }));
    EXPECT_TRUE(bridge.updater().calls.empty());
}

TEST(UpdaterDelegate, ReportsBecomeTheState)
{
    ApplicationBuild const offered { "0.2.0", "42" };
    ApplicationBuild const earlier { "0.1.5", "17" };
    struct Case {
        std::string_view name;
        UpdatePhase from;
        std::function<void(UpdaterDelegate&)> report;
        std::optional<UpdateState> expected; // none: nothing changes and nothing is written
    };
    // Builds a full expected state from the fallback. Leaving out the error means that it must be
    // cleared, so those cases also prove that "stale" is gone. The optional return type matches
    // both `expected` and the starting state below.
    auto state = [](std::optional<ApplicationBuild> available, UpdatePhase phase, std::optional<std::string> error = std::nullopt) {
        auto result = update::fallback_state(update::Updater::Present);
        result.available = std::move(available);
        result.phase = phase;
        result.error = std::move(error);
        return std::optional(result);
    };
    // Each starts from `earlier` available with the error "stale".
    Case const cases[] = {
        { "found", UpdatePhase::Checking, [&](auto& d) { d.did_find_valid_update(offered); }, state(offered, UpdatePhase::Available) },
        { "not found", UpdatePhase::Checking, [](auto& d) { d.did_not_find_update(); }, state(std::nullopt, UpdatePhase::Current) },
        { "will download", UpdatePhase::Available, [&](auto& d) { d.will_download_update(offered); }, state(offered, UpdatePhase::Downloading) },
        { "downloaded", UpdatePhase::Downloading, [&](auto& d) { d.did_download_update(offered); }, state(offered, UpdatePhase::Downloading) },
        { "extracted", UpdatePhase::Downloading, [&](auto& d) { d.did_extract_update(offered); }, state(offered, UpdatePhase::Ready) },
        { "install on quit", UpdatePhase::Ready, [&](auto& d) { EXPECT_FALSE(d.will_install_update_on_quit(offered)); }, state(offered, UpdatePhase::Ready) },
        { "cancelled", UpdatePhase::Downloading, [](auto& d) { d.user_did_cancel_download(); }, state(earlier, UpdatePhase::Available) },
        { "download failed", UpdatePhase::Downloading, [&](auto& d) { d.failed_to_download_update(offered, "disk full"); },
            state(offered, UpdatePhase::Error, "disk full") },
        { "check failed", UpdatePhase::Checking, [](auto& d) { d.did_finish_update_cycle("offline"); }, state(earlier, UpdatePhase::Error, "offline") },
        // The failure was reported by its own callback already.
        { "cycle failed later", UpdatePhase::Downloading, [](auto& d) { d.did_finish_update_cycle("offline"); }, std::nullopt },
        { "cycle ended", UpdatePhase::Checking, [](auto& d) { d.did_finish_update_cycle(std::nullopt); }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new HOME for each case, so a state file that exists was written by this report and not
        // by the one before.
        TempHome home;
        auto shared = SharedUpdateState::make(*state(earlier, c.from, "stale"));
        StateDelegate delegate(shared);
        c.report(delegate);
        // The file's absence proves that nothing was written, which an unchanged snapshot alone
        // could not show.
        if (!c.expected) {
            EXPECT_FALSE(fs::exists(state_file(home)));
            EXPECT_EQ(shared->snapshot(), state(earlier, c.from, "stale"));
            continue;
        }
        EXPECT_EQ(shared->snapshot(), c.expected);
        EXPECT_EQ(read_state(home), c.expected);
    }
}

TEST(UpdaterDelegate, AFailedWriteKeepsTheChange)
{
    TempHome home;
    fs::create_directories(state_file(home));
    auto shared = SharedUpdateState::make(update::fallback_state(update::Updater::Present));
    StateDelegate delegate(shared);
    auto const before = logged();
    delegate.did_find_valid_update({ "0.2.0", "42" });
    // The state in memory moves on although it could not be saved; the failure appears as a log
    // record and not as an error to the framework.
    EXPECT_EQ(shared->snapshot().phase, UpdatePhase::Available);
    EXPECT_NE(logged().substr(before.size()).find("could not publish update state: could not replace"), std::string::npos) << logged();
}

}
}
