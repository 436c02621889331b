// The real window and web view under a private X server: the bootstrap record, the
// bridge in both directions and the navigation policy, against a small page that
// stands in for the editor page.

#include "core/output/clipboard.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/bridge/event_script.hpp"
#include "editor/bridge/receiver.hpp"
#include "editor/json/json.hpp"
#include "editor/session/bootstrap/page.hpp"
#include "editor/session/ports.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <functional>

namespace {

using namespace velmox_editor::session;
using velmox_core::library::test::value_or_throw;
using velmox_editor::protocol::Message;

// The stand-in page: a root of class "velmoxEditor" that hands every native event back
// as a "setTitle" command whose title is the event's envelope, and reports its bootstrap
// record the same way once loaded.
constexpr std::string_view test_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title></head>
<body><div class="velmoxEditor"></div>
<script>
window.post = (command) => window.webkit.messageHandlers.velmox.postMessage(
    typeof command === 'string' ? command : JSON.stringify(command));
window.report = (id, title) => post({ v: 1, a: 'setTitle', id, title });
document.querySelector('.velmoxEditor').addEventListener('velmox:native',
    (event) => report('event', JSON.stringify(event.detail)));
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
    HostTest()
    {
        velmox::test::shared_display();
        velmox::test::write_file(folder / "editor.html", test_page);
        velmox::test::write_file(folder / "other.html", other_page);
        HostSetup setup;
        setup.page_uri = value_or_throw(velmox_core::output::file_url(folder / "editor.html"));
        setup.bootstrap_script = velmox_editor::session::bootstrap::bootstrap_script(record);
        setup.on_script_message = [this](std::string_view body) {
            velmox_editor::bridge::receive_script_message(body, messages, shortcut_state, *host.window);
        };
        setup.on_frame_changed = [](Frame const&) {};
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

    velmox::test::TempDir folder;
    MessageQueue messages;
    EditorShortcutState shortcut_state;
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
    EXPECT_TRUE(shortcut_state.recording);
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

}
