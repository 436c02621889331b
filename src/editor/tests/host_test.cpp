// The real window and web view under a private X server: the bootstrap record, the
// bridge in both directions and the navigation policy, against a small page that
// stands in for the editor page.

#include "core/output/clipboard.hpp"
#include "core/tests/library_test_support.hpp"
#include "core/text/unicode.hpp"
#include "editor/bridge/event_script.hpp"
#include "editor/bridge/receiver.hpp"
#include "editor/json/json.hpp"
#include "editor/menu/menu.hpp"
#include "editor/session/bootstrap/bootstrap.hpp"
#include "editor/session/bootstrap/page.hpp"
#include "editor/session/ports.hpp"
#include "editor/tests/scoped_variable.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtk/gtk.h>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using namespace velmox_editor::session;
using velmox_core::library::test::value_or_throw;
using velmox_editor::protocol::Message;

// The stand-in page: a root of class "velmoxEditor" that hands every native event back
// as a "setTitle" command whose title is the event's envelope, and reports its bootstrap
// record the same way once loaded.
constexpr std::string_view test_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title></head>
<body><div class="velmoxEditor"></div><input id="field">
<script>
window.post = (command) => window.webkit.messageHandlers.velmox.postMessage(
    typeof command === 'string' ? command : JSON.stringify(command));
window.report = (id, title) => post({ v: 1, a: 'setTitle', id, title });
document.querySelector('.velmoxEditor').addEventListener('velmox:native',
    (event) => report('event', JSON.stringify(event.detail)));
document.addEventListener('keydown', (event) => ['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)
    || report('key', (event.ctrlKey ? 'ctrl+' : '') + (event.shiftKey ? 'shift+' : '') + event.key));
report('bootstrap', document.documentElement.dataset.velmoxNativeBootstrap ?? 'none');
</script></body></html>
)";

constexpr std::string_view other_page = R"(<!doctype html><html><body><script>
window.webkit.messageHandlers.velmox.postMessage(JSON.stringify({ v: 1, a: 'setTitle', id: 'other', title: location.href }));
</script></body></html>
)";

constexpr std::string_view record = R"({"gallery":true,"startIndex":0})";

class HostTest : public ::testing::Test {
protected:
    // `customise` adds to the setup, e.g. a menu bar.
    explicit HostTest(std::function<void(HostSetup&)> const& customise = {})
    {
        velmox::test::shared_display();
        velmox::test::write_file(folder / "editor.html", test_page);
        velmox::test::write_file(folder / "other.html", other_page);
        HostSetup setup;
        setup.page_uri = value_or_throw(velmox_core::output::file_url(folder / "editor.html"));
        setup.page_start = [] { return PageStart { .start_script = velmox_editor::session::bootstrap::bootstrap_script(record) }; };
        setup.on_script_message = [this](std::string_view body) {
            velmox_editor::bridge::receive_script_message(body, messages, *shortcut_state, *host.window);
        };
        setup.on_frame_changed = [](Frame const&) {};
        if (customise)
            customise(setup);
        host = value_or_throw(desktop_platform().make_host(std::move(setup)));
    }

    // Runs the platform's events until `done` or a minute has passed: a loaded machine may
    // take long to start the web process.
    bool pump_until(std::function<bool()> const& done)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            desktop_platform().pump_events_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The titles of the setTitle commands queued so far, by id, in arrival order.
    std::vector<std::pair<std::string, std::string>> titles()
    {
        for (auto& message : messages.take()) {
            if (auto* title = std::get_if<Message::SetTitle>(&message.value))
                received.emplace_back(title->id, title->title);
            else
                others.push_back(std::move(message));
        }
        return received;
    }

    // Waits for the report `id` and returns its title.
    std::string report(std::string_view id)
    {
        std::string found;
        bool const arrived = pump_until([&] {
            for (auto const& [key, title] : titles()) {
                if (key == id)
                    found = title;
            }
            return !found.empty();
        });
        EXPECT_TRUE(arrived) << "no report " << id;
        return found;
    }

    // Runs `script` in the page until the page has reported `id`, sending it again every 50
    // turns: a script sent before the page has loaded runs in the blank one.
    bool evaluate_until_reported(std::string_view script, std::string_view id)
    {
        int turns = 0;
        return pump_until([&] {
            if (turns++ % 50 == 0)
                host.web_view->evaluate_script(script);
            auto const all = titles();
            return std::ranges::any_of(all, [&](auto const& report) { return report.first == id; });
        });
    }

    velmox::test::TempDir folder;
    MessageQueue messages;
    std::shared_ptr<EditorShortcutState> shortcut_state = std::make_shared<EditorShortcutState>();
    HostPorts host;
    std::vector<std::pair<std::string, std::string>> received;
    std::vector<Message> others;
};

TEST_F(HostTest, TheRecordIsInstalledWithAndWithoutADocumentElement)
{
    // At document start the document has no element yet: the script waits for it.
    EXPECT_EQ(report("bootstrap"), record);
    EXPECT_TRUE(pump_until([&] { return !host.web_view->is_loading(); }));

    // Run again with the element in place, the record is installed at once.
    host.web_view->evaluate_script(velmox_editor::session::bootstrap::bootstrap_script(R"({"settings":true})"));
    host.web_view->evaluate_script("report('again', document.documentElement.dataset.velmoxNativeBootstrap)");
    EXPECT_EQ(report("again"), R"({"settings":true})");
}

// Captures' texts that would end or bend the attribute or script the record travels in, were
// they written into the page as they are; the page must read each back unchanged, and
// ill-formed bytes as decoding the page reads them.
constexpr std::string_view hostile_texts[] = {
    "</script><script>report('escaped', 'yes')</script>",
    "</SCRIPT >",
    "<!-- <script>",
    "-->",
    "<",
    "line\u2028separator\u2029paragraph",
    "astral \U0001F600 \U0001D11E",
    "&lt;not decoded&gt; &amp;",
    "quote \" backslash \\ and\r\nbreaks",
    std::string_view("nul\0inside", 11),
    "it's 'quoted' & \"double\" é \u2014",
    "ill-formed \xC3( \xF0\x9F\x98!",
};

// The built page's way: the record in the page's text rather than in a start script.
class RecordInThePageTest : public HostTest {
protected:
    RecordInThePageTest()
        : HostTest([](HostSetup& setup) {
            auto document = bootstrap::page_with_bootstrap(test_page, velmox_editor::json::value_to_string(hostile_record()));
            setup.page_start = [document = std::move(document).value()] { return PageStart { .document = document }; };
        })
    {
    }

    static velmox_core::json::Value hostile_record()
    {
        velmox_core::json::Array library;
        for (auto const text : hostile_texts) {
            velmox_core::json::Object entry;
            entry.insert_or_assign("title", std::string(text));
            library.push_back(velmox_core::json::Value(std::move(entry)));
        }
        velmox_core::json::Object record;
        record.insert_or_assign("library", std::move(library));
        return velmox_core::json::Value(std::move(record));
    }
};

TEST_F(RecordInThePageTest, ThePageReadsEveryTextUnchangedBeforeItsOwnScriptsRun)
{
    // The page's own script reports the record as it finds it when it runs.
    auto const seen = velmox_editor::json::parse_value(report("bootstrap"));
    ASSERT_TRUE(seen) << seen.error().full();
    EXPECT_EQ(velmox_editor::json::value_to_string(*seen), velmox_core::text::to_utf8_lossy(velmox_editor::json::value_to_string(hostile_record())));
    // Nothing of the hand-over is left in the document, and nothing in the record ran.
    ASSERT_TRUE(evaluate_until_reported("report('scripts', String(document.scripts.length))", "scripts"));
    EXPECT_EQ(report("scripts"), "1");
    EXPECT_TRUE(std::ranges::none_of(titles(), [](auto const& title) { return title.first == "escaped"; }));
}

TEST_F(HostTest, CommandsArriveInOrderAndOnlyStringsOfTheProtocolCount)
{
    ASSERT_EQ(report("bootstrap"), record);
    host.web_view->evaluate_script(R"(
        report('one', '1'); report('two', '2');
        post({ v: 2, a: 'cancel' });
        window.webkit.messageHandlers.velmox.postMessage({ v: 1, a: 'cancel' });
        post({ v: 1, a: 'editorShortcutRecording', active: true });
        report('three', '3');
    )");
    EXPECT_EQ(report("three"), "3");
    auto const all = titles();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].first, "one");
    EXPECT_EQ(all[2].first, "two");
    EXPECT_TRUE(others.empty());
    EXPECT_TRUE(shortcut_state->recording);
}

TEST_F(HostTest, EventsReachThePageUnchanged)
{
    ASSERT_EQ(report("bootstrap"), record);
    std::string const text = "a \"quoted\" back\\slash\nand a new line";
    std::string argument;
    velmox_editor::json::write_string(argument, text);
    host.web_view->evaluate_script(velmox_editor::bridge::native_event_script("saved", argument));
    auto const envelope = value_or_throw(velmox_editor::json::parse_value(report("event")));
    auto const* args = envelope.as_object()->find("args");
    ASSERT_TRUE(args);
    ASSERT_EQ(args->as_array()->size(), 1u);
    EXPECT_EQ(*args->as_array()->front().as_string(), text);
}

TEST_F(HostTest, OtherPagesAreRefused)
{
    ASSERT_EQ(report("bootstrap"), record);
    auto const other = value_or_throw(velmox_core::output::file_url(folder / "other.html"));
    host.web_view->evaluate_script(fmt::format("location.href = '{}'", other));
    host.web_view->evaluate_script(fmt::format("window.open('{}')", other));
    // Still the editor page: it answers, and the other page never posted.
    host.web_view->evaluate_script("setTimeout(() => report('still', location.pathname), 300)");
    EXPECT_TRUE(report("still").ends_with("/editor.html"));
    for (auto const& [id, title] : titles())
        EXPECT_NE(id, "other") << title;
}

TEST_F(HostTest, TheWindowIsBuiltHiddenAndHidesWhenClosed)
{
    EXPECT_FALSE(host.window->is_visible());
    EXPECT_FALSE(host.window->begin_drag());
    host.window->show();
    EXPECT_TRUE(host.window->is_visible());
    EXPECT_TRUE(host.window->begin_drag());
    host.window->hide();
    EXPECT_FALSE(host.window->is_visible());
}

// The built page in the real web view on `library`, with the record the editor gives it for
// `request`.
std::function<void(HostSetup&)> built_page(velmox_core::library::Library& library, bootstrap::BootstrapRequest const& request = {})
{
    return [&library, request](HostSetup& setup) {
        auto const page = value_or_throw(bootstrap::write_page(library));
        setup.page_uri = value_or_throw(velmox_core::output::file_url(page));
        auto const record = value_or_throw(bootstrap::editor_bootstrap(library, request, bootstrap::PageSource::BuiltIn));
        auto document = bootstrap::page_with_bootstrap(bootstrap::page_text(), velmox_editor::json::value_to_string(record));
        setup.page_start = [document = std::move(document).value()] { return PageStart { .document = document }; };
    };
}

// A library of its own, made before the host that loads the page written beside it.
struct OwnLibrary {
    velmox::test::TempHome home;
    velmox_core::library::Library library = value_or_throw(velmox_core::library::Library::open());
};

// The built page in the real web view, given the record that `velmox settings` gives it.
class SettingsPageTest : private OwnLibrary, public HostTest {
protected:
    SettingsPageTest()
        : HostTest(built_page(library, { .gallery = true, .settings = true }))
    {
    }
};

TEST_F(SettingsPageTest, OpensOnAccountAndADevelopmentBuildHasNoUpdates)
{
    // Reports what the settings show once they are open, then what the Update section says.
    std::string_view const script = R"((() => {
        const report = (id, title) => window.webkit.messageHandlers.velmox.postMessage(JSON.stringify({ v: 1, a: 'setTitle', id, title }));
        const text = (selector) => document.querySelector(selector)?.textContent ?? 'missing';
        if (!document.getElementById('settingsHeading') || window.settingsReported)
            return;
        window.settingsReported = true;
        report('section', text('[role="tab"][aria-selected="true"]'));
        document.querySelector('[data-section="updates"]').click();
        setTimeout(() => report('update', `${text('#updateStatusCopy')} | ${text('#updateStatusBadge')}`), 100);
    })())";
    ASSERT_TRUE(evaluate_until_reported(script, "section")) << "the settings never showed";
    EXPECT_EQ(report("section"), "Account");
    EXPECT_EQ(report("update"), "Development builds do not connect to Velmox release feeds. | Unavailable");
}

struct LibraryInHome {
    velmox_core::library::Library library = value_or_throw(velmox_core::library::Library::open());
};

// The built page in the real web view on the library in HOME, as `velmox edit` opens it on an
// empty library. HOME and the web view's data folders come from the parent test.
class ReopenedEditorTest : private LibraryInHome, public HostTest {
protected:
    ReopenedEditorTest()
        : HostTest(built_page(library))
    {
    }

    // Waits for the page's `count`th uiScale command and returns its scale.
    double scale_number(std::size_t count)
    {
        bool const arrived = pump_until([&] {
            titles();
            return std::ranges::count_if(others, [](Message const& message) { return std::holds_alternative<Message::UiScale>(message.value); })
                >= static_cast<std::ptrdiff_t>(count);
        });
        EXPECT_TRUE(arrived) << "no uiScale command number " << count;
        std::size_t seen = 0;
        for (auto const& message : others) {
            if (auto const* scale = std::get_if<Message::UiScale>(&message.value); scale && ++seen == count)
                return scale->scale;
        }
        return 0;
    }
};

// Run twice by TheInterfaceScaleSurvivesClosingAndReopening, each time in a process of its
// own as each `velmox edit` is: writes the scale the page starts with to
// VELMOX_TEST_SCALE_FILE, then raises it by VELMOX_TEST_SCALE_STEPS steps through the menu.
TEST_F(ReopenedEditorTest, DISABLED_ChildOpensTheEditorAndRaisesTheScale)
{
    auto const* file = std::getenv("VELMOX_TEST_SCALE_FILE");
    auto const* steps = std::getenv("VELMOX_TEST_SCALE_STEPS");
    ASSERT_TRUE(file && steps);
    velmox::test::write_file(file, fmt::format("{}", scale_number(1)));
    int const count = std::stoi(steps);
    for (int step = 1; step <= count; ++step) {
        host.web_view->evaluate_script(velmox_editor::bridge::native_event_script("menu", R"("uiScale:increase")"));
        scale_number(static_cast<std::size_t>(step) + 1);
    }
}

TEST(ReopenedEditor, TheInterfaceScaleSurvivesClosingAndReopening)
{
    velmox::test::TempHome home;
    velmox::test::shared_display();
    auto const scale_file = home.path() / "scale";
    auto const open_editor = [&](int steps) {
        auto const result = velmox::test::run_process(
            { fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                "--gtest_filter=ReopenedEditorTest.DISABLED_ChildOpensTheEditorAndRaisesTheScale" },
            { .environment = {
                  { "VELMOX_TEST_SCALE_FILE", scale_file.string() },
                  { "VELMOX_TEST_SCALE_STEPS", std::to_string(steps) },
                  // The web view keeps its storage under these; the parent's own must stay untouched.
                  { "XDG_DATA_HOME", (home.path() / ".local" / "share").string() },
                  { "XDG_CACHE_HOME", (home.path() / ".cache").string() },
              },
                .timeout_seconds = 180 });
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return velmox::test::read_file(scale_file);
    };
    EXPECT_EQ(open_editor(7), "1");
    EXPECT_EQ(open_editor(0), "1.6");
}

}

namespace keys {

// Key presses through XTEST reach whichever window has the focus, so these tests own their
// X server: no window of a parallel test can take the keys.
struct PrivateDisplay {
    PrivateDisplay()
        : server(velmox::test::XServer::start())
    {
        ::setenv("DISPLAY", server.display().c_str(), 1);
    }
    velmox::test::XServer server;
};

// The first widget below `widget` (itself included, menus opened) that `wanted` accepts.
GtkWidget* find_widget(GtkWidget* widget, std::function<bool(GtkWidget*)> const& wanted)
{
    if (wanted(widget))
        return widget;
    if (GTK_IS_MENU_ITEM(widget)) {
        auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
        return submenu ? find_widget(submenu, wanted) : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* at = children; at && !found; at = at->next)
        found = find_widget(GTK_WIDGET(at->data), wanted);
    g_list_free(children);
    return found;
}

// The window with the menu bar, shown and focused, the pointer over the page.
class MenuBarTest : private PrivateDisplay, public HostTest {
protected:
    MenuBarTest()
        : HostTest([this](HostSetup& setup) {
            velmox_editor::menu::install_shortcuts(*shortcut_state, {});
            setup.shortcuts = shortcut_state;
            setup.on_menu_command = [this](int tag) { velmox_editor::menu::perform_editor_command(tag, messages, *host.web_view); };
            setup.on_picked = [this](Picked result) { picked.push_back(std::move(result)); };
        })
    {
    }

    void SetUp() override
    {
        ASSERT_EQ(report("bootstrap"), record);
        ASSERT_TRUE(pump_until([&] { return !host.web_view->is_loading(); }));
        host.window->show();
        auto* window = focused_window();
        ASSERT_NE(window, nullptr);
        int x = 0;
        int y = 0;
        gtk_window_get_position(window, &x, &y);
        xdotool({ "mousemove", std::to_string(x + 600), std::to_string(y + 400) });
        ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(window); }));
    }

    static GtkWindow* focused_window()
    {
        GtkWindow* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* at = toplevels; at; at = at->next) {
            if (gtk_widget_get_visible(GTK_WIDGET(at->data)) && gtk_window_get_title(GTK_WINDOW(at->data))
                && std::string_view(gtk_window_get_title(GTK_WINDOW(at->data))) == "Velmox")
                found = GTK_WINDOW(at->data);
        }
        g_list_free(toplevels);
        return found;
    }

    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        // Pumped meanwhile, so that the window answers the X server at once.
        auto running = std::async(std::launch::async, [arguments] { return velmox::test::run_process(arguments); });
        ASSERT_TRUE(pump_until([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        ASSERT_EQ(running.get().status, 0);
    }

    // The `menu` commands and key reports that arrive within a second after the keys.
    std::vector<std::string> after_keys(std::vector<std::string> keys)
    {
        received.clear();
        keys.insert(keys.begin(), "key");
        xdotool(keys);
        // Marks the end: page and host are done with the keys once this arrives.
        host.web_view->evaluate_script("setTimeout(() => report('end', 'end'), 500)");
        report("end");
        std::vector<std::string> seen;
        for (auto const& [id, title] : titles()) {
            if (id == "key")
                seen.push_back("key " + title);
            if (id == "event") {
                auto const envelope = value_or_throw(velmox_editor::json::parse_value(title));
                auto const& args = *envelope.as_object()->find("args")->as_array();
                seen.push_back(fmt::format("{} {}", *envelope.as_object()->find("type")->as_string(), *args.at(0).as_string()));
            }
        }
        for (auto const& message : std::exchange(others, {})) {
            if (std::holds_alternative<Message::Quit>(message.value))
                seen.push_back("quit");
            else if (std::holds_alternative<Message::Cancel>(message.value))
                seen.push_back("close");
        }
        return seen;
    }

    static std::string menu_event(std::string_view command) { return fmt::format("menu {}", command); }

    // The item of the menu bar with this label, searched through every menu.
    static GtkWidget* menu_item(GtkWidget* window, std::string_view title)
    {
        return find_widget(window, [title](GtkWidget* widget) {
            if (!GTK_IS_MENU_ITEM(widget))
                return false;
            char const* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
            return label && title == label;
        });
    }

    std::pair<guint, GdkModifierType> shown_accelerator(std::string_view title)
    {
        auto* item = menu_item(GTK_WIDGET(focused_window()), title);
        EXPECT_NE(item, nullptr) << title;
        guint key = 0;
        GdkModifierType modifiers {};
        if (item)
            gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), &key, &modifiers);
        return { key, modifiers };
    }

    std::vector<Picked> picked;
};

// An `xdg-open` first on the path that writes down the environment it was started with, in
// a process whose views draw as the host sets them (no such setting of the user's).
struct BrowserStandIn {
    BrowserStandIn()
    {
        velmox::test::write_file(folder / "xdg-open",
            "#!/bin/sh\ncd \"$(dirname \"$0\")\" && env > environment.tmp && mv environment.tmp environment\n");
        fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    }

    velmox::test::TempDir folder;
    velmox_editor::test::ScopedVariable path { "PATH", folder.path().string() + ":" + std::getenv("PATH") };
    velmox_editor::test::ScopedVariable kept { "VELMOX_TEST_KEPT", "kept" };
    velmox_editor::test::ScopedVariable gl { "GDK_GL", std::nullopt };
    velmox_editor::test::ScopedVariable dmabuf { "WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt };
    velmox_editor::test::ScopedVariable skia { "WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt };
};

// A page opens a link in a new window only on the user's own input: here a key.
class BrowserLinkTest : private BrowserStandIn, public MenuBarTest {
protected:
    fs::path environment() const { return BrowserStandIn::folder / "environment"; }
};

// The view paints with the processor and without GL, but a browser the page opens must not
// inherit that: a WebKit browser started so would lose its GPU drawing.
TEST_F(BrowserLinkTest, ALinkOpensInTheBrowserWithTheUsersOwnEnvironment)
{
    EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    host.web_view->evaluate_script("document.addEventListener('keydown', (event) => event.key === 'o'"
                                   " && window.open('https://example.invalid/shared', '_blank', 'noopener,noreferrer'));"
                                   " report('listening', 'yes')");
    report("listening");
    xdotool({ "key", "o" });
    ASSERT_TRUE(pump_until([&] { return fs::exists(environment()); }));
    std::set<std::string> names;
    std::istringstream lines(velmox::test::read_file(environment()));
    for (std::string line; std::getline(lines, line);)
        names.insert(line.substr(0, line.find('=')));
    EXPECT_TRUE(names.contains("VELMOX_TEST_KEPT"));
    for (char const* name : { "GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "VELMOX_OWN_VARIABLES" })
        EXPECT_FALSE(names.contains(name)) << name;
}

TEST_F(MenuBarTest, ItemsShowTheirKeyEquivalentsWithTheOverrides)
{
    EXPECT_EQ(shown_accelerator("Save"), std::pair(guint(GDK_KEY_s), GDK_CONTROL_MASK));
    EXPECT_EQ(shown_accelerator("Enter Full Screen"), std::pair(guint(GDK_KEY_f), GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK)));
    EXPECT_EQ(shown_accelerator("Delete Selection"), std::pair(guint(GDK_KEY_BackSpace), GdkModifierType(0)));
    EXPECT_EQ(shown_accelerator("Copy"), std::pair(guint(0), GdkModifierType(0)));
    velmox_editor::menu::apply_shortcut_overrides(*shortcut_state, { { "save", "⇧⌘K" } });
    EXPECT_EQ(shown_accelerator("Save"), std::pair(guint(GDK_KEY_k), GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK)));
    // Nothing X11 can do for them.
    for (auto const* title : { "Services", "Hide Others", "Show All" })
        EXPECT_FALSE(gtk_widget_is_sensitive(menu_item(GTK_WIDGET(focused_window()), title))) << title;
}

TEST_F(MenuBarTest, KeyEquivalentsGoToTheMenuExceptWhileThePageRecords)
{
    EXPECT_EQ(after_keys({ "ctrl+s" }), std::vector<std::string> { menu_event("save") });
    EXPECT_EQ(after_keys({ "ctrl+shift+s" }), std::vector<std::string> { menu_event("upload") });
    EXPECT_EQ(after_keys({ "ctrl+q", "ctrl+w" }), (std::vector<std::string> { "quit", "close" }));

    host.web_view->evaluate_script("post({ v: 1, a: 'editorShortcutRecording', active: true })");
    ASSERT_TRUE(pump_until([&] { return shortcut_state->recording.has_value(); }));
    EXPECT_EQ(after_keys({ "ctrl+q", "ctrl+w" }), (std::vector<std::string> { "key ctrl+q", "key ctrl+w" }));

    // The page stores the new shortcut while it records; it applies when the recording ends.
    velmox_editor::menu::apply_shortcut_overrides(*shortcut_state, { { "close", "⇧⌘K" } });
    host.web_view->evaluate_script("post({ v: 1, a: 'editorShortcutRecording', active: false })");
    ASSERT_TRUE(pump_until([&] { return !shortcut_state->recording; }));
    EXPECT_EQ(after_keys({ "ctrl+q", "ctrl+shift+k" }), (std::vector<std::string> { "quit", "close" }));
    EXPECT_EQ(after_keys({ "ctrl+w" }), std::vector<std::string> { "key ctrl+w" });
}

TEST_F(MenuBarTest, BackspaceEditsTextFieldsAndDeletesTheSelectionElsewhere)
{
    host.web_view->evaluate_script("const field = document.getElementById('field'); field.value = 'abc'; field.focus();");
    EXPECT_EQ(after_keys({ "BackSpace" }), std::vector<std::string> { "key Backspace" });
    host.web_view->evaluate_script("report('value', field.value)");
    EXPECT_EQ(report("value"), "ab");

    host.web_view->evaluate_script("field.blur()");
    EXPECT_EQ(after_keys({ "BackSpace" }), (std::vector<std::string> { "key Backspace", menu_event("delete") }));
}

}

namespace keys {

// The invisible entry the chooser inserts into, found by its name.
GtkWidget* picker_entry(GtkWidget* window)
{
    return find_widget(window, [](GtkWidget* widget) { return std::string_view(gtk_widget_get_name(widget)) == "velmox-picker"; });
}

GtkAllocation relative_to(GtkWidget* widget, GtkWidget* ancestor)
{
    GtkAllocation area {};
    gtk_widget_get_allocation(widget, &area);
    gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &area.x, &area.y);
    return area;
}

TEST_F(MenuBarTest, TheChooserOpensBesideTheRectangleAndItsEmojiAreQueued)
{
    auto* window = GTK_WIDGET(focused_window());
    auto* entry = picker_entry(window);
    ASSERT_NE(entry, nullptr);
    // The overlay over the web view, which it fills.
    auto* view = gtk_widget_get_parent(entry);

    host.web_view->set_zoom(1.25);
    ASSERT_TRUE(host.web_view->open_picker(5, 400, 200, 30, 40));
    auto* chooser = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(entry), "gtk-emoji-chooser"));
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(chooser) && relative_to(entry, view).x == 500; }));
    auto const placed = relative_to(entry, view);
    EXPECT_EQ(placed.x, 500);
    EXPECT_EQ(placed.y, 250);
    // Below the scaled rectangle (500, 250, 37.5 × 50), where there is room; its
    // allocation starts with the arrow and the shadow, some 20 pixels above the box.
    auto const shown = relative_to(chooser, view);
    EXPECT_LE(shown.x, 500 + 18);
    EXPECT_GE(shown.x + shown.width, 500 + 18);
    EXPECT_NEAR(shown.y, 250 + 50, 30);

    g_signal_emit_by_name(chooser, "emoji-picked", "😀");
    g_signal_emit_by_name(chooser, "emoji-picked", "\xEF\xBF\xBC");
    g_signal_emit_by_name(chooser, "emoji-picked", "👍\xEF\xBF\xBC🏽");
    EXPECT_EQ(picked, (std::vector<Picked> { { Picked::Emoji { "😀", 5 } }, { Picked::Emoji { "👍🏽", 5 } } }));

    // Escape leaves the chooser without a result.
    xdotool({ "key", "Escape" });
    ASSERT_TRUE(pump_until([&] { return picked.size() == 3; }));
    EXPECT_EQ(picked.back(), Picked { Picked::Command {} });
    EXPECT_FALSE(gtk_widget_get_visible(entry));
}

}

namespace keys {

// What the user does in the open folder panel: shows `folder` and presses `button`.
struct PanelAnswer {
    fs::path folder;
    std::string_view button;
    std::vector<std::string> seen; // the panel's title and the labels it shows
};

gboolean answer_panel(gpointer data)
{
    auto& answer = *static_cast<PanelAnswer*>(data);
    GtkWidget* panel = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* at = toplevels; at && !panel; at = at->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_mapped(GTK_WIDGET(at->data)))
            panel = GTK_WIDGET(at->data);
    }
    g_list_free(toplevels);
    if (!panel)
        return G_SOURCE_CONTINUE;
    auto* chooser = GTK_FILE_CHOOSER(panel);
    if (answer.seen.empty()) {
        answer.seen.push_back(gtk_window_get_title(GTK_WINDOW(panel)));
        find_widget(panel, [&](GtkWidget* widget) {
            if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget))
                answer.seen.push_back(gtk_label_get_text(GTK_LABEL(widget)));
            return false;
        });
        gtk_file_chooser_set_current_folder(chooser, answer.folder.c_str());
    }
    // The panel looks the folder up before it shows it.
    gchar* shown = gtk_file_chooser_get_current_folder(chooser);
    bool const there = shown && answer.folder == shown;
    g_free(shown);
    if (!there)
        return G_SOURCE_CONTINUE;
    auto* button = find_widget(panel, [&](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) && answer.button == gtk_button_get_label(GTK_BUTTON(widget));
    });
    EXPECT_NE(button, nullptr) << answer.button;
    if (button)
        gtk_button_clicked(GTK_BUTTON(button));
    return G_SOURCE_REMOVE;
}

TEST_F(MenuBarTest, TheFolderPanelGivesTheChosenFolder)
{
    velmox::test::TempDir chosen;
    fs::create_directory(chosen / "shots");
    struct Case {
        std::string_view button;
        std::optional<fs::path> answer;
    };
    Case const cases[] = {
        { "Choose Folder", chosen / "shots" },
        { "_Cancel", std::nullopt },
    };
    for (auto const& c : cases) {
        PanelAnswer user { chosen / "shots", c.button, {} };
        // The panel runs the events itself until it is answered.
        g_timeout_add(100, answer_panel, &user);
        auto const answer = host.window->choose_directory("Choose screenshot folder", "Images in this folder will be copied.");
        EXPECT_EQ(answer, c.answer) << c.button;
        ASSERT_FALSE(user.seen.empty());
        EXPECT_EQ(user.seen.front(), "Choose screenshot folder");
        EXPECT_NE(std::find(user.seen.begin(), user.seen.end(), "Images in this folder will be copied."), user.seen.end());
    }
}


// The built editor page in the real web view on an empty library of its own.
class EditorPageTest : private OwnLibrary, public HostTest {
protected:
    EditorPageTest()
        : HostTest(built_page(library))
    {
    }
};

TEST_F(EditorPageTest, AProtectedLinkDerivesItsVerifierInThePage)
{
    // Opens the protected-link dialog, asks for a 12-character passphrase and reports whether the
    // dialog closed or what it said.
    std::string_view const script = R"((() => {
        const report = (id, title) => window.webkit.messageHandlers.velmox.postMessage(JSON.stringify({ v: 1, a: 'setTitle', id, title }));
        const root = document.querySelector('.velmoxEditor');
        if (!root || !document.querySelector('header.topbar') || window.linkReported)
            return;
        window.linkReported = true;
        report('secure', String(window.isSecureContext));
        // A new library also shows the first-run checklist.
        const dialog = () => [...document.querySelectorAll('[role="dialog"]')].find((each) => each.textContent.includes('Create a protected link'));
        const waitFor = (ready, then, tries = 600) => ready() ? then() : tries > 0 && setTimeout(() => waitFor(ready, then, tries - 1), 50);
        root.dispatchEvent(new CustomEvent('velmox:upload-settings-requested'));
        waitFor(() => dialog()?.querySelector('input[type="checkbox"]'), () => {
            dialog().querySelector('input[type="checkbox"]').click();
            waitFor(() => dialog().querySelector('input[type="password"]'), () => {
                const field = dialog().querySelector('input[type="password"]');
                Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'twelve chars');
                field.dispatchEvent(new Event('input', { bubbles: true }));
                waitFor(() => field.value === 'twelve chars', () => {
                    [...dialog().querySelectorAll('button')].find((button) => button.textContent === 'Create link').click();
                    waitFor(() => !dialog() || dialog().querySelector('[role="alert"]')?.textContent,
                        () => report('outcome', dialog() ? dialog().querySelector('[role="alert"]').textContent : 'closed'));
                });
            });
        });
    })())";
    bool const reported = evaluate_until_reported(script, "outcome");
    std::string seen;
    for (auto const& [id, title] : titles())
        seen += fmt::format(" {}={}", id, title);
    ASSERT_TRUE(reported) << "the protected-link dialog never answered; reports:" << seen;
    EXPECT_EQ(report("secure"), "true");
    EXPECT_EQ(report("outcome"), "closed");
}

}
