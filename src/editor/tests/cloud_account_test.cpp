// The editor's cloud account against the fake cloud inside the sandbox, with the built
// executable as the account worker's child: the features and share-settings commands, and
// the sign-in through the sheet under a private X server with a private keyring.
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "core/output/clipboard.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/json/json.hpp"
#include "editor/session/ownership.hpp"
#include "editor/session/pump.hpp"
#include "editor/tests/scoped_variable.hpp"
#include "editor/tests/scripted_child.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/cloud/sign_in.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace velmox_editor::session;
using namespace std::chrono_literals;
using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;
using velmox::test::SandboxKeyring;
using velmox_core::library::Library;
using velmox_core::library::test::value_or_throw;
using velmox_editor::protocol::Message;

// Keeps the type and arguments of every event, and hands the script on to the real view
// when there is one.
class RecordingView final : public WebViewPort {
public:
    // Without a page, is_loading reports false and a script ends with the recording. The page is
    // not owned and must outlive this view.
    explicit RecordingView(WebViewPort* page = nullptr)
        : m_page(page)
    {
    }
    bool is_loading() const override { return m_page && m_page->is_loading(); }
    // Takes the event out of the script's text rather than running it, so a script must hold both
    // markers searched for below and, between them, an object with a string "type" and an "args"
    // member.
    void evaluate_script(std::string_view script) override
    {
        // The envelope starts 8 characters after the match, the length of "detail: ". The end is
        // searched from the back, so the same closing characters inside an argument do not cut the
        // JSON short.
        auto const start = script.find("detail: ");
        auto const end = script.rfind(" }));");
        auto const envelope = value_or_throw(velmox_editor::json::parse_value(script.substr(start + 8, end - start - 8)));
        auto const& members = *envelope.as_object();
        // The arguments are written out again from the parsed value, so tests compare JSON text
        // without depending on the spacing in the script.
        events.emplace_back(*members.find("type")->as_string(), velmox_editor::json::value_to_string(*members.find("args")));
        if (m_page)
            m_page->evaluate_script(script);
    }
    void focus() override
    {
        if (m_page)
            m_page->focus();
    }

    // The arguments of each event of that type, in order.
    std::vector<std::string> of(std::string_view type) const
    {
        // The result is a copy, so its size serves as a count of the events so far, and it is
        // empty when none of that type has arrived.
        std::vector<std::string> found;
        for (auto const& [name, arguments] : events) {
            if (name == type)
                found.push_back(arguments);
        }
        return found;
    }

    std::vector<std::pair<std::string, std::string>> events;

private:
    WebViewPort* m_page;
};

// For sessions that open no sheet: it claims to be visible from the start, and showing, hiding or
// dragging it changes nothing.
class ShownWindow final : public WindowPort {
public:
    void show() override { }
    void hide() override { }
    bool is_visible() const override { return true; }
    velmox::Result<> begin_drag() override { return {}; }
};

// Runs the test's steps in order between turns, each once its condition holds, over the
// real desktop when there is a host or by waiting otherwise. Gives up after two minutes.
class SteppingPlatform final : public PlatformPort {
public:
    // The condition is asked again on each turn until it holds, so it may count its own calls; the
    // action then runs once.
    struct Step {
        std::function<bool()> ready;
        std::function<void()> run;
    };

    bool is_main_thread() const override { return true; }
    // Waits first, then looks at the deadline, then runs at most one step. The session therefore
    // gets a turn to handle what one step pushed before the next condition is asked.
    void pump_events_for(std::chrono::milliseconds duration) override
    {
        if (desktop)
            desktop_platform().pump_events_for(duration);
        else
            std::this_thread::sleep_for(duration);
        // A failure alone would leave the session running, so a Cancel is pushed as well to end
        // it. The number reported is zero-based, and equals the number of steps when they have all
        // run and the session still goes on.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "step " << next << " never became ready";
            messages->push(Message { Message::Cancel {} });
            return;
        }
        // The index moves on before the action starts, so a step is not run twice.
        if (next < steps.size() && steps[next].ready())
            steps[next++].run();
    }
    velmox::Result<HostPorts> make_host(HostSetup setup) override { return desktop_platform().make_host(std::move(setup)); }

    bool desktop = false;
    // Null until run_session fills it in; steps reach it through the platform when they run, not
    // when they are built.
    std::shared_ptr<MessageQueue> messages;
    std::vector<Step> steps;
    // Assigning new steps does not rewind this, so one platform serves one list of steps.
    std::size_t next = 0;
    // Counted from the platform's construction, so setup between that and the session uses up part
    // of the two minutes.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 120s;
};

// Returns when the pump does, which the tests bring about with a Cancel from their last step. The
// given messages are queued before the pump starts, so several of them are already waiting
// together on its first turn.
void run_session(SteppingPlatform& platform, WebViewPort& view, WindowPort& window, Library& library, std::vector<Message> messages,
    std::filesystem::path const& program = velmox::test::velmox_executable())
{
    // Held in a local so that the claim on the library's directory lasts as long as the session.
    auto const claimed = value_or_throw(ownership::EditorOwnership::claim(library.dir));
    auto queues = EditorQueues::make();
    // Must come before the pump runs, because both the steps and the deadline push into this
    // queue.
    platform.messages = queues.messages;
    for (auto& message : messages)
        queues.messages->push(std::move(message));
    // Declared before the store, so the directory is removed after the store that uses a file in
    // it is gone.
    velmox::test::TempDir frames_dir;
    FrameStore frames(frames_dir / "frames.json");
    pump::SessionResources resources { platform, view, window, queues, claimed, frames, library };
    resources.cloud_program = program;
    DeliveryContext delivery;
    pump::run_editor_pump(resources, delivery);
}

// Both parts must match exactly. The path is compared without its query, so a request for
// /continue?state=1 is found as /continue.
std::vector<FakeRequest> requests_to(FakeCloud const& fake, std::string_view method, std::string_view path)
{
    std::vector<FakeRequest> found;
    for (auto& request : fake.requests()) {
        if (request.method == method && request.path == path)
            found.push_back(std::move(request));
    }
    return found;
}

TEST(CloudAccount, FeaturesAndShareSettingsComeFromTheServiceAndARefusalAtOnce)
{
    // A false result means this process has nothing more to do here, so the check comes before
    // anything that needs the sandbox.
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    // Comes before the sign-in and before Library::open, which is given no directory and so
    // depends on the surroundings set up here.
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    velmox::test::sign_in_with_velmox(*fake);
    fake->on("GET", "/v1/features", [](FakeRequest const&) { return FakeResponse { 200, R"({"beta":false,"uploads":{"enabled":true}})" }; });
    fake->on("GET", "/v1/account/share-settings",
        [](FakeRequest const&) { return FakeResponse { 200, R"({"managedDomain":"velmox.app","customDomain":null,"fallbackOrigin":null})" }; });
    // The answer is the same whatever was sent. The event below thus shows that the reply was
    // passed on, while the check on the request's body shows that the domain was sent.
    fake->on("PUT", "/v1/account/share-settings", [](FakeRequest const&) {
        return FakeResponse { 200, R"({"managedDomain":"velmox.app","customDomain":"share.example.com","fallbackOrigin":null})" };
    });

    auto library = value_or_throw(Library::open());
    RecordingView view;
    ShownWindow window;
    SteppingPlatform platform;
    auto const push = [&](Message message) { return [&platform, message] { platform.messages->push(message); }; };
    // Builds a condition on the number of answers so far; refusals count too, which is why the
    // first load that succeeds is number two.
    auto const settings_events = [&](std::size_t count) { return [&view, count] { return view.of("cloudShareSettings").size() >= count; }; };
    // The refusal is settings event 1. Once the features arrive the account is free again, the
    // load gives event 2, the save gives event 3, and the session ends.
    platform.steps = {
        // The second request of the batch was refused while the first ran.
        { [&] { return !view.of("cloudFeatures").empty(); }, push(Message { Message::CloudShareSettingsLoad {} }) },
        { settings_events(2), push(Message { Message::CloudShareSettingsSave { "share.example.com", std::nullopt } }) },
        { settings_events(3), push(Message { Message::Cancel {} }) },
    };
    // Both go in as one batch: the features request occupies the account, so the settings request
    // behind it meets one still in progress.
    run_session(platform, view, window, library, { Message { Message::CloudFeaturesLoad {} }, Message { Message::CloudShareSettingsLoad {} } });

    EXPECT_EQ(view.of("cloudFeatures"), std::vector<std::string> { R"([{"beta":false,"uploads":{"enabled":true}},null])" });
    // Members come out sorted by name, so managedDomain is last here although the service sends it
    // first. Each event is a pair of reply and error, with null for the absent one.
    EXPECT_EQ(view.of("cloudShareSettings"), (std::vector<std::string> {
        R"([null,"a Velmox Cloud account change is already in progress"])",
        R"([{"customDomain":null,"fallbackOrigin":null,"managedDomain":"velmox.app"},null])",
        R"([{"customDomain":"share.example.com","fallbackOrigin":null,"managedDomain":"velmox.app"},null])",
    }));
    auto const saves = requests_to(*fake, "PUT", "/v1/account/share-settings");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_NE(saves[0].body.find("share.example.com"), std::string::npos) << saves[0].body;
}

// A window whose sheet the test shows and hides, as the window manager and the user do.
class SheetWindow final : public WindowPort {
public:
    // Visibility is read from the window, so the test can change it after the session has taken
    // the sheet. The window must outlive the sheet.
    class Sheet final : public SignInSheetPort {
    public:
        explicit Sheet(SheetWindow& window)
            : m_window(window)
        {
        }
        // The session closes a sheet by destroying it, so the count of destructions tells whether
        // and how often it did.
        ~Sheet() override { ++m_window.closed; }
        bool is_visible() const override { return m_window.sheet_visible; }

    private:
        SheetWindow& m_window;
    };

    void show() override { }
    void hide() override { }
    bool is_visible() const override { return true; }
    velmox::Result<> begin_drag() override { return {}; }
    // Leaves sheet_visible alone: a sheet just presented is still hidden, as a real one is before
    // it is mapped.
    velmox::Result<std::unique_ptr<SignInSheetPort>> present_sign_in(std::string const& url, bool inspectable) override
    {
        presented.emplace_back(url, inspectable);
        return std::make_unique<Sheet>(*this);
    }

    std::vector<std::pair<std::string, bool>> presented;
    bool sheet_visible = false;
    int closed = 0;
};

// Needs neither the sandbox nor the fake cloud, because the child is a script and the sheet a
// plain object. The home is declared before the library so that it is in place when the library
// opens.
class CloudSheet : public ::testing::Test {
protected:
    // Signs in with a child that hands over $SIGN_IN_URL and then waits, running the steps;
    // the session ends once `reports` cloudAuth events have arrived.
    void sign_in(std::vector<SteppingPlatform::Step> steps, std::size_t reports)
    {
        // The closing step goes last, so the session cannot end before the test's own steps have
        // run, unless the deadline passes.
        platform.steps = std::move(steps);
        platform.steps.push_back({ [this, reports] { return view.of("cloudAuth").size() >= reports; },
            [this] { platform.messages->push(Message { Message::Cancel {} }); } });
        run_session(platform, view, window, library, { Message { Message::CloudLogin {} } }, child.program());
        // Kept after the session has ended, so that a test can check that the process is gone.
        child_pid = child.pid();
    }

    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());
    RecordingView view;
    SheetWindow window;
    SteppingPlatform platform;
    // With exec the shell turns into sleep under the same process id, so ending that one process
    // leaves no sleep behind.
    velmox_editor::test::ScriptedChild child { "echo \"VELMOX_OAUTH_URL=$SIGN_IN_URL\"; exec sleep 300" };
    pid_t child_pid = -1;
};

// The sheet starts hidden, stays so for several turns, becomes visible and is hidden again. Taking
// the first hidden state for a closed sheet would cancel the sign-in too early, which the check
// inside the steps would catch.
TEST_F(CloudSheet, OnlyASheetSeenVisibleAndThenHiddenCancelsTheSignIn)
{
    auto const url = fmt::format("{}/authorize?state=1", velmox_core::config::development_web_origin());
    velmox_editor::test::ScopedVariable const handed_over("SIGN_IN_URL", url);
    sign_in(
        {
            { [&] { return !window.presented.empty(); }, [] { } },
            // Not yet mapped: the session waits for it.
            { [turns = 0]() mutable { return ++turns > 5; },
                [&] {
                    EXPECT_TRUE(view.of("cloudAuth").empty());
                    // The next step is ready at once but runs on a later turn, which gives the
                    // session a turn in which to see the sheet visible.
                    window.sheet_visible = true;
                } },
            { [] { return true; }, [&] { window.sheet_visible = false; } },
        },
        1);
    EXPECT_EQ(window.presented, (std::vector<std::pair<std::string, bool>> { { url, true } }));
    EXPECT_EQ(view.of("cloudAuth"), std::vector<std::string> { R"([false,"Velmox Cloud sign-in was cancelled"])" });
    EXPECT_EQ(window.closed, 1);
    // Signal 0 sends nothing and just asks whether the process exists. An ended child that was not
    // waited for still exists, so -1 shows that it was reaped too.
    EXPECT_EQ(::kill(child_pid, 0), -1);
}

// The space in the host makes the address unusable, so no sheet is presented. Two events follow:
// the refusal, then the end of the child, which would otherwise sleep for 300 seconds.
TEST_F(CloudSheet, AnAddressOurParserRefusesEndsTheSignIn)
{
    velmox_editor::test::ScopedVariable const handed_over("SIGN_IN_URL", "https://sign in.example/");
    // Waiting for the second event keeps the session going until the child's own result has come
    // in; stopping at the first would miss it.
    sign_in({}, 2);
    EXPECT_TRUE(window.presented.empty());
    EXPECT_EQ(view.of("cloudAuth"), (std::vector<std::string> {
        R"([false,"cloud authorization URL is invalid"])",
        R"([false,"Velmox Cloud sign-in was cancelled"])",
    }));
    EXPECT_EQ(::kill(child_pid, 0), -1);
}

// The stand-in editor page, and the sign-in page: a link over the whole page that asks
// for a new window and continues the sign-in; it tells the fake when it is ready.
constexpr std::string_view editor_page = "<!doctype html><html><body><div class=\"velmoxEditor\"></div></body></html>";
// The link gets its target before /ready is fetched, so a click made after that request has
// somewhere to go. Passing on the page's query carries redirect_uri and state to /continue.
constexpr std::string_view sign_in_page = R"(<!doctype html><html><body style="margin:0">
<a id="go" target="_blank" style="position:fixed;inset:0;display:block">Continue</a>
<script>
document.getElementById('go').href = '/continue' + location.search;
fetch('/ready');
</script></body></html>)";

// The sheet as GTK knows it in this process.
GtkWidget* sign_in_sheet()
{
    // The sheet is known by its title alone; the last match is returned, or null when there is
    // none. Just the list is freed, since the windows still belong to GTK.
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), "Sign in to Velmox") == 0)
            found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
}

// Existing is not enough: a window that is not mapped is not on the screen and cannot take a
// click.
bool sheet_shown()
{
    auto* sheet = sign_in_sheet();
    return sheet && gtk_widget_get_mapped(sheet);
}

// A real click in the middle of the sheet, as the user makes it.
void click_sheet()
{
    // Call this when sheet_shown() holds, because the window's position is read without checking
    // for null.
    auto* sheet = sign_in_sheet();
    int x = 0;
    int y = 0;
    // Gives the position on the whole screen, which the fake pointer needs. A sheet at 100,50 that
    // is 800 by 600 is clicked at 500,350, where one GTK pixel is one screen pixel.
    gdk_window_get_origin(gtk_widget_get_window(sheet), &x, &y);
    auto* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(sheet));
    // The pointer moves first because the button events carry no position of their own. The -1
    // stands for the screen the pointer is already on.
    XTestFakeMotionEvent(display, -1, x + gtk_widget_get_allocated_width(sheet) / 2, y + gtk_widget_get_allocated_height(sheet) / 2, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    // Xlib buffers requests, so without this the click could stay in the process for a while.
    XFlush(display);
}

// Whether a `velmox` child of this process is left, running or unreaped.
bool no_children_left()
{
    // Entries that are not processes, or that end during the walk, have no readable stat file and
    // are skipped.
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The name may itself hold spaces or brackets, so it ends at the last one. From "4242
        // (velmox) S 77" the brackets at 5 and 12 give the six letters of velmox, and the rest,
        // read from position 14, gives state S and parent 77.
        auto const name_end = line.rfind(')');
        auto const name = line.substr(line.find('(') + 1, name_end - line.find('(') - 1);
        std::istringstream rest(line.substr(name_end + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && name == "velmox")
            return false;
    }
    return true;
}

// The web view's resolver asks only for the address families the machine has beyond
// 127.0.0.1, and the sandbox has nothing else: without a second address every name fails.
void add_address_beside_loopback()
{
    // Nothing is sent over this socket; the kernel just needs one to take the interface request.
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    // The label adds an address to the loopback interface; using plain "lo" would replace the one
    // it has. The request was zeroed, so the name stays terminated.
    std::strncpy(request.ifr_name, "lo:1", IFNAMSIZ - 1);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "10.254.0.1", &address.sin_addr);
    std::memcpy(&request.ifr_addr, &address, sizeof address);
    // The outcome is kept so that the socket is closed before the exception is thrown.
    int const added = ::ioctl(fd, SIOCSIFADDR, &request);
    ::close(fd);
    if (added != 0)
        throw std::runtime_error("could not add an address beside the loopback one");
}

// The editor with the stand-in page on a private X server, and the fake cloud playing the
// development sign-in site. Made inside the sandbox: the web view trusts the fake's
// authority as the system's own.
class SignInDesk {
public:
    SignInDesk()
    {
        // Lays the fake's certificate file over the system's bundle, before the web view is made
        // and can read it. Outside the sandbox this would change, or fail to change, the real
        // system.
        if (::mount(fake->ca_file().c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("could not put the fake's authority in place of the system's");
        add_address_beside_loopback();
        velmox::test::shared_display();
        fake->on("GET", "/authorize", [](FakeRequest const&) { return FakeResponse { 200, std::string(sign_in_page), "text/html" }; });
        fake->on("GET", "/ready", [](FakeRequest const&) { return FakeResponse { 204, "" }; });
        // Plays the user's consent by redirecting to the address the sign-in asked for: state s1
        // gives a Location ending in ?code=code-1&state=s1. Echoing the state lets the waiting
        // side match the answer to its request.
        fake->on("GET", "/continue", [](FakeRequest const& request) {
            auto const location = fmt::format("{}?code=code-1&state={}", velmox::test::query_field(request, "redirect_uri").value_or(""),
                velmox::test::query_field(request, "state").value_or(""));
            return FakeResponse { 302, "", std::nullopt, { { "Location", location } } };
        });
        fake->on("POST", "/oauth/token", [](FakeRequest const&) { return velmox::test::tokens_answer(); });

        // Written before the host is made, because the host is given the page's address at its
        // creation.
        velmox::test::write_file(page_dir / "editor.html", editor_page);
        HostSetup setup;
        setup.page_uri = value_or_throw(velmox_core::output::file_url(page_dir / "editor.html"));
        setup.on_script_message = [](std::string_view) { };
        setup.on_frame_changed = [](Frame const&) { };
        // Makes each turn run the real desktop's events; merely sleeping would let neither the
        // sheet nor the web view make progress.
        platform.desktop = true;
        host = value_or_throw(platform.make_host(std::move(setup)));
        host.window->show();
    }

    // Asks for a development sign-in, runs the steps, and returns the `cloudAuth` events.
    std::vector<std::string> sign_in(std::vector<SteppingPlatform::Step> steps)
    {
        // Wraps the real web view, so events are recorded and still reach the page.
        RecordingView view(host.web_view.get());
        platform.steps = std::move(steps);
        platform.steps.push_back({ [&] { return !view.of("cloudAuth").empty(); }, [&] { platform.messages->push(Message { Message::Cancel {} }); } });
        run_session(platform, view, *host.window, library,
            { Message { Message::CloudLogin { velmox_editor::protocol::CloudEnvironment::Development } } });
        return view.of("cloudAuth");
    }

    bool requested(std::string_view method, std::string_view path) const { return !requests_to(*fake, method, path).empty(); }
    // The sign-in page is shown in the sheet and ready for the user.
    bool page_ready() const { return sheet_shown() && requested("GET", "/ready"); }

    // Order matters below: the home comes before the library, and the host comes last so that it
    // is destroyed first, while the page's directory and the fake still exist.
    velmox::test::TempHome home;
    // A development sign-in takes its origins from these two variables. They name the production
    // origins, which the fake answers inside the sandbox.
    velmox_editor::test::ScopedVariable api { "VELMOX_CLOUD_DEV_URL", std::string(velmox_core::config::production_api_origin()) };
    velmox_editor::test::ScopedVariable web { "VELMOX_CLOUD_DEV_AUTH_URL", std::string(velmox_core::config::production_web_origin()) };
    std::unique_ptr<FakeCloud> fake = FakeCloud::start();
    Library library = value_or_throw(Library::open());
    velmox::test::TempDir page_dir;
    SteppingPlatform platform;
    HostPorts host;
};

TEST(CloudSignIn, ALinkForANewWindowStaysInTheSheetAndTheRedirectSignsIn)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignInDesk desk;
    auto const auth = desk.sign_in({ { [&] { return desk.page_ready(); }, click_sheet } });
    EXPECT_EQ(auth, std::vector<std::string> { "[true,null]" });
    // This request shows that the click followed the link although it asked for a new window; the
    // token request shows that the redirect reached the waiting child.
    EXPECT_TRUE(desk.requested("GET", "/continue"));
    EXPECT_TRUE(desk.requested("POST", "/oauth/token"));
    EXPECT_FALSE(sheet_shown());
    // Loaded afresh, because the sign-in was done by another process and what counts is what it
    // saved.
    auto const cloud = value_or_throw(velmox_core::config::Preferences::load()).cloud;
    EXPECT_TRUE(cloud.enabled);
    EXPECT_EQ(cloud.oauth_client_id, "velmox-macos");
    // Asking the keyring through a separate program shows that the credentials were really stored
    // there.
    auto const stored = velmox::test::run_process({ "secret-tool", "search", "--all", "service", "app.velmox.cloud.oauth" });
    EXPECT_NE(stored.out.find("velmox-macos"), std::string::npos) << stored.out << stored.err;
    EXPECT_TRUE(no_children_left());
}

TEST(CloudSignIn, ClosingTheSheetCancelsTheSignIn)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignInDesk desk;
    // Asks the window to close, as its close button does, instead of destroying it. Waiting for
    // the page first makes sure that the session deals with a sheet that was on the screen.
    auto const auth = desk.sign_in({ { [&] { return desk.page_ready(); }, [] { gtk_window_close(GTK_WINDOW(sign_in_sheet())); } } });
    EXPECT_EQ(auth, std::vector<std::string> { R"([false,"Velmox Cloud sign-in was cancelled"])" });
    // No token request means that the sign-in stopped before a code was exchanged.
    EXPECT_FALSE(desk.requested("POST", "/oauth/token"));
    EXPECT_FALSE(sheet_shown());
    EXPECT_TRUE(no_children_left());
}

}
