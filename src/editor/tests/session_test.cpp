// The editor session over fake ports: the opening order, the loop's ends, the bridge's
// decoding, the ownership token and the saved window frame, without a window.

#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/bridge/receiver.hpp"
#include "editor/session/ownership.hpp"
#include "editor/session/pump.hpp"
#include "editor/session/session.hpp"
#include "editor/session/window_frame.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmox_editor::session;
using velmox_core::library::Library;
using velmox_core::library::test::value_or_throw;
using velmox_editor::bridge::Received;
using velmox_editor::bridge::receive_script_message;
using velmox_editor::protocol::Message;
using ownership::EditorOwnership;

// Platform, window and view write to one log, so a test can compare the order of calls across
// ports. It belongs to the test's side and must outlive the ports that refer to it.
struct Events {
    std::vector<std::string> log; // what the ports were asked to do, in order
    // The window goes with the session; what it showed last outlives it here.
    std::optional<bool> window_visible_at_end;
};

class FakeWebView final : public WebViewPort {
public:
    FakeWebView(Events& events, int loading_pumps)
        : m_events(events)
        , loading_pumps(loading_pumps)
    {
    }
    bool is_loading() const override { return loading_pumps > 0; }
    void evaluate_script(std::string_view script) override { m_events.log.push_back("script " + std::string(script)); }
    void focus() override { m_events.log.push_back("focus"); }

private:
    Events& m_events;

public:
    // The view counts as loading until this reaches zero. Only the platform's pump lowers it, so
    // first paint comes after a known number of turns.
    int loading_pumps;
};

class FakeWindow final : public WindowPort {
public:
    explicit FakeWindow(Events& events)
        : m_events(events)
    {
    }
    // The session owns the window, so this is the last moment its visibility can be read;
    // afterwards the platform's raw window pointer dangles.
    ~FakeWindow() override { m_events.window_visible_at_end = visible; }
    void show() override
    {
        visible = true;
        m_events.log.push_back("show");
    }
    void hide() override
    {
        visible = false;
        m_events.log.push_back("hide");
    }
    bool is_visible() const override { return visible; }
    // Logged before the visibility check, so even a refused drag shows that the port was asked.
    // The bridge test relies on this, as its window is never shown.
    velmox::Result<> begin_drag() override
    {
        m_events.log.push_back("drag");
        if (!visible)
            return velmox::fail("could not start editor window drag without a key window");
        return {};
    }

    // Public so that a test can close the window as a user would, without going through hide() and
    // its log entry.
    bool visible = false;

private:
    Events& m_events;
};

// Each pump runs the test's next step, so a test scripts what happens between turns.
class FakePlatform final : public PlatformPort {
public:
    bool is_main_thread() const override { return main_thread; }
    // The loading count drops before the test's step runs, so the step sees the state after this
    // turn: with 3 at the start, successive steps see 2, 1 and 0. The view is null until make_host
    // has run.
    void pump_events_for(std::chrono::milliseconds) override
    {
        ++pumps;
        if (web_view && web_view->loading_pumps > 0)
            --web_view->loading_pumps;
        if (on_pump)
            on_pump(*this);
    }
    // Keeps the session's callbacks for the test to call, then builds the ports. before_host runs
    // ahead of page_start, which lets a test spoil the library folder first. If page_start fails,
    // TRY returns its error and no view or window is made.
    velmox::Result<HostPorts> make_host(HostSetup new_setup) override
    {
        events.log.push_back("make");
        setup = std::move(new_setup);
        if (before_host)
            before_host();
        started = TRY(setup.page_start());
        auto view = std::make_unique<FakeWebView>(events, loading_pumps);
        auto shown = std::make_unique<FakeWindow>(events);
        // Taken before ownership moves to the caller. Both raw pointers are good only while the
        // session holds its ports.
        web_view = view.get();
        window = shown.get();
        return HostPorts { std::move(view), std::move(shown) };
    }

    // Acts as the page: the body reaches the session's callback at once, within the current turn.
    // It needs the setup that make_host stored.
    void post(std::string_view body) { setup.on_script_message(body); }

    bool main_thread = true;
    // Read once, when make_host builds the view; after that the view counts down its own copy.
    int loading_pumps = 3;
    int pumps = 0;
    Events events;
    HostSetup setup;
    PageStart started;
    FakeWebView* web_view = nullptr;
    FakeWindow* window = nullptr;
    std::function<void()> before_host;
    std::function<void(FakePlatform&)> on_pump;
};

class NoDelivery final : public DeliveryContext {};

class SessionTest : public ::testing::Test {
protected:
    SessionTest() { velmox::test::shared_display(); }

    velmox::Result<EditorOutcome> open(EditorRequest const& request = {})
    {
        return open_editor_session(platform, library, request, delivery);
    }

    // Declared ahead of the library, because members are initialised in order and Library::open
    // should already find the temporary home in place.
    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());
    FakePlatform platform;
    NoDelivery delivery;
};

TEST_F(SessionTest, OffTheMainThreadNothingIsMade)
{
    platform.main_thread = false;
    auto const outcome = open();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(), "the editor must run on the main thread");
    EXPECT_TRUE(platform.events.log.empty());
    // The page file is absent too, so the thread check comes before the session writes anything,
    // not just before it makes a host.
    EXPECT_FALSE(fs::exists(library.dir / "editor.html"));
}

TEST_F(SessionTest, AFailedClaimShowsNothing)
{
    // A directory where the token file belongs: the rename over it fails.
    platform.before_host = [&] { fs::create_directory(library.dir / "editor-owner"); };
    auto const outcome = open();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().full().starts_with("could not replace " + (library.dir / "editor-owner").string() + ": "))
        << outcome.error().full();
    // Neither show nor focus follows, so the claim is made after the host exists but before the
    // window appears.
    EXPECT_EQ(platform.events.log, std::vector<std::string> { "make" });
    // A claim writes a temporary file and renames it over the token. When the rename fails, the
    // temporary file must be cleaned up as well.
    for (auto const& entry : fs::directory_iterator(library.dir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

TEST_F(SessionTest, ShowsAfterFirstPaintAndClaimThenEndsOnCommands)
{
    struct Case {
        std::vector<std::string_view> bodies; // posted together, within one turn
        EditorOutcome outcome;
    };
    // A plain cancel gives the default outcome, with no next capture. The last row shows that an
    // ordinary command such as uiScale leaves the session running, so the command after it still
    // decides the outcome.
    Case const cases[] = {
        { { R"({"v":1,"a":"cancel"})" }, {} },
        { { R"({"v":1,"a":"newCapture","kind":"still"})" }, { .next = NextCapture::Still } },
        { { R"({"v":1,"a":"newCapture","kind":"recording"})" }, { .next = NextCapture::Recording } },
        // The session ends with the first; the second is dropped with it.
        { { R"({"v":1,"a":"cancel"})", R"({"v":1,"a":"newCapture","kind":"still"})" }, {} },
        { { R"({"v":1,"a":"uiScale","scale":1.5})", R"({"v":1,"a":"newCapture","kind":"recording"})" },
            { .next = NextCapture::Recording } },
    };
    for (auto const& c : cases) {
        // A new platform for each case, since the log is compared from its first entry. The
        // library is shared, so each session claims over the token the previous one left.
        FakePlatform fresh;
        fresh.on_pump = [&](FakePlatform& self) {
            // The window is null before make_host and hidden until first paint and claim are done,
            // so the bodies wait for a fully opened editor.
            if (!self.window || !self.window->visible)
                return;
            for (auto body : c.bodies)
                self.post(body);
            // Posts in one turn only. This comes last in the step because it drops the running
            // lambda together with its captures.
            self.on_pump = nullptr;
        };
        auto const outcome = open_editor_session(fresh, library, { .gallery = true }, delivery);
        ASSERT_TRUE(outcome) << outcome.error().full();
        EXPECT_EQ(*outcome, c.outcome) << c.bodies.front();
        // The whole log must match, so a second show, a script call or a missing hide at the end
        // would fail here.
        EXPECT_EQ(fresh.events.log, (std::vector<std::string> { "make", "show", "focus", "hide" }));
        EXPECT_TRUE(fresh.setup.page_uri.starts_with("file://")) << fresh.setup.page_uri;
        EXPECT_TRUE(fresh.setup.page_uri.ends_with("/editor.html")) << fresh.setup.page_uri;
        EXPECT_NE(fresh.started.document.find(R"("gallery":true)"), std::string::npos);
    }
}

TEST_F(SessionTest, TheOwnerIsClaimedAfterTheFirstPaint)
{
    platform.loading_pumps = 4;
    bool claimed_while_loading = false;
    // The pump lowers the count first, so with 4 loading turns this looks for the token at 3, 2
    // and 1. The flag gathers the answers, so one early claim is enough to fail.
    platform.on_pump = [&](FakePlatform& self) {
        if (self.web_view->loading_pumps > 0)
            claimed_while_loading |= fs::exists(library.dir / "editor-owner");
        if (self.window->visible)
            self.post(R"({"v":1,"a":"cancel"})");
    };
    ASSERT_TRUE(open());
    EXPECT_FALSE(claimed_while_loading);
    EXPECT_GE(platform.pumps, 4);
    // Read after the session has ended: closing the editor leaves its token file in place.
    auto const token = velmox::test::read_file(library.dir / "editor-owner");
    // The process id, a dash, sixteen characters and a newline. The set has 32 characters: ten
    // digits and the letters without I, L, O and U.
    EXPECT_TRUE(std::regex_match(token, std::regex(std::to_string(::getpid()) + "-[0-9ABCDEFGHJKMNPQRSTVWXYZ]{16}\n"))) << token;
}

TEST_F(SessionTest, TheLoopEnds)
{
    struct Case {
        std::string_view name;
        std::function<void(FakePlatform&, Library&)> step;
    };
    // Neither end passes through a posted command. In the second case the returned ownership is
    // dropped at once, yet the claim stands, because it is the token in the file that counts.
    Case const cases[] = {
        { "the user closed the window", [](FakePlatform& self, Library&) { self.window->visible = false; } },
        { "a newer editor took over",
            [](FakePlatform&, Library& library) { value_or_throw(EditorOwnership::claim(library.dir)); } },
    };
    for (auto const& c : cases) {
        FakePlatform fresh;
        fresh.on_pump = [&](FakePlatform& self) {
            if (self.window && self.window->visible) {
                c.step(self, library);
                self.on_pump = nullptr;
            }
        };
        auto const outcome = open_editor_session(fresh, library, {}, delivery);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().full();
        EXPECT_EQ(*outcome, EditorOutcome {}) << c.name;
        // Compared as an optional: an empty one is not equal to false, so this also fails if the
        // window was never destroyed.
        EXPECT_EQ(fresh.events.window_visible_at_end, false) << c.name;
    }
}

TEST_F(SessionTest, AMissingTokenFileLeavesTheEditorOpen)
{
    int turns_without_token = 0;
    platform.on_pump = [&](FakePlatform& self) {
        if (!self.window->visible)
            return;
        // Removed again on each visible turn; removing a file that is already gone is no error. If
        // a missing token counted as a takeover, the loop would end before the fifth turn and the
        // count below would fall short.
        fs::remove(library.dir / "editor-owner");
        if (++turns_without_token == 5)
            self.post(R"({"v":1,"a":"cancel"})");
    };
    auto const outcome = open();
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_EQ(turns_without_token, 5);
}

TEST_F(SessionTest, TheMenusQuitEndsTheLoopWithQuit)
{
    // Drives the loop directly, without opening a session, so the test must supply what opening
    // would have set up: a current claim, a loaded view and a visible window. Without the last,
    // the loop would take the window for closed.
    auto const claimed = value_or_throw(EditorOwnership::claim(library.dir));
    auto queues = EditorQueues::make();
    FakeWebView view(platform.events, 0);
    FakeWindow window(platform.events);
    window.visible = true;
    FrameStore frames(home.path() / "frames.json");
    // Both commands wait before the first turn. Quit comes first and decides the outcome; the
    // capture behind it is dropped, yet the queue must still end up empty.
    queues.messages->push(Message { Message::Quit {} });
    queues.messages->push(Message { Message::NewCapture { velmox_editor::protocol::CaptureKind::Still } });
    pump::SessionResources resources { platform, view, window, queues, claimed, frames, library };
    auto const result = pump::run_editor_pump(resources, delivery);
    EXPECT_EQ(result.outcome, (EditorOutcome { .quit = true }));
    // Tells this end apart from a takeover by another editor, which also stops the loop.
    EXPECT_FALSE(result.superseded);
    EXPECT_TRUE(queues.messages->empty());
}

TEST_F(SessionTest, TheMenuHasTheUsersShortcutsAndASessionEndedWhileRecordingGivesThemBack)
{
    namespace menu = velmox_editor::menu;
    // Saved before any session opens, so that each case starts with the user's own key for
    // "close".
    auto preferences = value_or_throw(velmox_core::config::Preferences::load());
    preferences.shortcuts.editor = { { "close", "⇧⌘K" } };
    value_or_throw(preferences.save());
    menu::KeyEquivalent const close { U'k', menu::shift | menu::command };

    struct Case {
        std::string_view name;
        std::vector<std::string_view> bodies;
        int tag;
        EditorOutcome outcome;
    };
    // The first row starts recording a shortcut and never posts its end, so closing the session
    // has to clear that state. The second row posts nothing and quits from the menu.
    Case const cases[] = {
        { "closed while recording", { R"({"v":1,"a":"editorShortcutRecording","active":true})" }, menu::close_window_tag, {} },
        { "quit", {}, menu::quit_tag, { .quit = true } },
    };
    for (auto const& c : cases) {
        FakePlatform fresh;
        std::shared_ptr<menu::EditorShortcutState> shortcuts;
        fresh.on_pump = [&](FakePlatform& self) {
            if (!self.window || !self.window->visible)
                return;
            // Holding the shared pointer keeps the state alive past the session, so it can be
            // examined after the session has ended.
            shortcuts = self.setup.shortcuts;
            EXPECT_FALSE(shortcuts->recording) << c.name;
            for (auto body : c.bodies)
                self.post(body);
            // Sent in the same turn as the bodies, so the command arrives while recording is still
            // active in the first case.
            self.setup.on_menu_command(c.tag);
            self.on_pump = nullptr;
        };
        auto const outcome = open_editor_session(fresh, library, {}, delivery);
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().full();
        EXPECT_EQ(*outcome, c.outcome) << c.name;
        ASSERT_TRUE(shortcuts) << c.name;
        EXPECT_FALSE(shortcuts->recording) << c.name;
        // With the recording over, the user's key leads to the item of the default entry for
        // "close". The index depends on the order of the defaults, which the next check guards.
        EXPECT_EQ(menu::match_key_equivalent(*shortcuts, U'k', close.modifiers), std::optional(shortcuts->defaults[5].item)) << c.name;
        EXPECT_EQ(shortcuts->defaults[5].id, "close");
        // Changing one shortcut leaves the others alone: Command-Q is still matched.
        EXPECT_TRUE(menu::match_key_equivalent(*shortcuts, U'q', menu::command)) << c.name;
    }
}

TEST(Bridge, DecodesWhatThePagePosts)
{
    struct Case {
        std::string_view body;
        Received received;
        std::vector<std::string> port_calls;
        bool recording;
    };
    // Refused covers a wrong version, an unknown command, a missing member and text that is not
    // JSON. Recording and dragging are handled on the spot. The window here is hidden, so
    // begin_drag fails, and the message still counts as handled.
    Case const cases[] = {
        { R"({"v":1,"a":"cancel"})", Received::Queued, {}, false },
        { R"({"v":2,"a":"cancel"})", Received::Refused, {}, false },
        { R"({"v":1,"a":"noSuchCommand"})", Received::Refused, {}, false },
        { R"({"v":1,"a":"setTitle","id":"x"})", Received::Refused, {}, false },
        { "not json", Received::Refused, {}, false },
        { R"({"v":1,"a":"editorShortcutRecording","active":true})", Received::HandledNow, {}, true },
        { R"({"v":1,"a":"windowDrag"})", Received::HandledNow, { "drag" }, false },
    };
    for (auto const& c : cases) {
        Events events;
        FakeWindow window(events);
        MessageQueue messages;
        EditorShortcutState state;
        EXPECT_EQ(receive_script_message(c.body, messages, state, window), c.received) << c.body;
        // Only a queued message may reach the queue; one handled at once or refused must leave it
        // empty.
        EXPECT_EQ(messages.take().size(), c.received == Received::Queued ? 1u : 0u) << c.body;
        EXPECT_EQ(events.log, c.port_calls) << c.body;
        EXPECT_EQ(state.recording.has_value(), c.recording) << c.body;
    }
}

TEST(Bridge, KeepsTheOrderOfPostedCommands)
{
    Events events;
    FakeWindow window(events);
    MessageQueue messages;
    EditorShortcutState state;
    receive_script_message(R"({"v":1,"a":"setTitle","id":"a","title":"first"})", messages, state, window);
    // Handled at once, so it takes no place between the two titles: three bodies are posted and
    // two messages come out.
    receive_script_message(R"({"v":1,"a":"editorShortcutRecording","active":true})", messages, state, window);
    receive_script_message(R"({"v":1,"a":"setTitle","id":"b","title":"second"})", messages, state, window);
    auto const taken = messages.take();
    // Stops the test before the indexing below if a message is missing.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(std::get<Message::SetTitle>(taken[0].value).title, "first");
    EXPECT_EQ(std::get<Message::SetTitle>(taken[1].value).title, "second");
}

TEST(Ownership, TheLastClaimWins)
{
    velmox::test::TempDir root;
    auto const first = value_or_throw(EditorOwnership::claim(root.path()));
    auto const second = value_or_throw(EditorOwnership::claim(root.path()));
    // Both claims come from one process and so share its id; the part after the dash has to make
    // them differ.
    EXPECT_NE(first.token(), second.token());
    EXPECT_EQ(value_or_throw(first.is_current()), false);
    EXPECT_EQ(value_or_throw(second.is_current()), true);

    // What another writer may leave after the token still matches it.
    for (std::string_view ending : { "", "\n", "  ", "\r\n", "\t \n" }) {
        velmox::test::write_file(second.path(), second.token() + std::string(ending));
        // The message gives the ending's length, since the ending itself would print as blank
        // space.
        EXPECT_EQ(value_or_throw(second.is_current()), true) << ending.size();
    }
    fs::remove(second.path());
    // A missing file is an error, not a plain false. That difference lets the loop keep an editor
    // open when its token has vanished, and close it when another token is there.
    auto const missing = second.is_current();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full().starts_with("could not read " + second.path().string() + ": ")) << missing.error().full();
}

// The loop asks every turn and the token file stays open between asks: every way the file
// can change under an open editor must still be seen on the next ask.
TEST(Ownership, EveryChangeOfTheTokenFileIsSeenByTheNextAsk)
{
    velmox::test::TempDir root;
    auto const owner = value_or_throw(EditorOwnership::claim(root.path()));
    struct Step {
        std::string_view name;
        std::function<void()> change;
        std::optional<bool> current; // none: an error
    };
    // The steps share one file and build on each other, so their order matters: "still missing"
    // needs the removal before it. "renamed back" puts a different file at the path, which a
    // handle kept from earlier would not show. In the last step, a reader that stopped early would
    // see only the token and blanks, and wrongly find a match.
    Step const steps[] = {
        { "unchanged", [] {}, true },
        { "rewritten in place", [&] { velmox::test::write_file(owner.path(), "someone else\n"); }, false },
        { "rewritten back", [&] { velmox::test::write_file(owner.path(), owner.token() + "\n"); }, true },
        { "a newer claim", [&] { value_or_throw(EditorOwnership::claim(root.path())); }, false },
        { "renamed back", [&] {
             velmox::test::write_file(root / "mine", owner.token());
             fs::rename(root / "mine", owner.path());
         }, true },
        { "removed", [&] { fs::remove(owner.path()); }, std::nullopt },
        { "still missing", [] {}, std::nullopt },
        { "written again", [&] { velmox::test::write_file(owner.path(), owner.token()); }, true },
        { "a long text starting with the token", [&] { velmox::test::write_file(owner.path(), owner.token() + std::string(300, ' ') + "x"); }, false },
    };
    for (auto const& step : steps) {
        step.change();
        auto const current = owner.is_current();
        // An unexpected error becomes an empty optional, so it fails the comparison instead of
        // being dereferenced.
        if (step.current)
            EXPECT_EQ(current ? std::optional(*current) : std::nullopt, step.current) << step.name;
        else
            EXPECT_FALSE(current) << step.name;
    }
}

TEST(Ownership, AnUnwritableRootFailsToClaim)
{
    velmox::test::TempDir root;
    // The folder does not exist and claim does not create it, so writing the temporary file fails
    // and the error names that file. A failed rename names the token file instead.
    auto const claimed = EditorOwnership::claim(root.path() / "gone");
    ASSERT_FALSE(claimed);
    EXPECT_TRUE(claimed.error().full().starts_with("could not write " + (root.path() / "gone").string() + "/.editor-owner-"))
        << claimed.error().full();
}

TEST(WindowFrame, SavesAfterAQuietPeriodAndReadsBack)
{
    velmox::test::TempDir folder;
    auto const file = folder / "window-frames.json";
    velmox::test::write_file(file, R"({"Other":{"x":1,"y":2,"width":3,"height":4}})");
    FrameStore store(file);
    // Times are passed in, so the test moves the clock by hand and never waits.
    auto const start = std::chrono::steady_clock::time_point {};
    store.note({ 10, 20, 800, 600 }, start);
    store.save_if_due("VelmoxEditorWindow", start + FrameStore::quiet_period / 2);
    EXPECT_EQ(store.load("VelmoxEditorWindow"), std::nullopt);
    // A new frame restarts the wait. It is noted at half a period, so the save at one and a half
    // comes exactly one full period later, and that is already due.
    store.note({ 30, 40, 900, 700 }, start + FrameStore::quiet_period / 2);
    store.save_if_due("VelmoxEditorWindow", start + FrameStore::quiet_period * 3 / 2);
    EXPECT_EQ(store.load("VelmoxEditorWindow"), (Frame { 30, 40, 900, 700 }));
    // Saving one window's frame must keep the entries of others in the same file.
    EXPECT_EQ(store.load("Other"), (Frame { 1, 2, 3, 4 }));
}

TEST(WindowFrame, AnUnusableFileIsNoFrame)
{
    // Unusable means empty or broken text, a top level that is no object, a zero width, a missing
    // height or a fractional coordinate. Each gives no frame rather than an error.
    std::string_view const files[] = {
        "",
        "not json",
        R"([1,2])",
        R"({"VelmoxEditorWindow":{"x":1,"y":2,"width":0,"height":4}})",
        R"({"VelmoxEditorWindow":{"x":1,"y":2,"width":3}})",
        R"({"VelmoxEditorWindow":{"x":1.5,"y":2,"width":3,"height":4}})",
    };
    for (auto text : files) {
        velmox::test::TempDir folder;
        velmox::test::write_file(folder / "frames.json", text);
        EXPECT_EQ(FrameStore(folder / "frames.json").load("VelmoxEditorWindow"), std::nullopt) << text;
    }
}

}
