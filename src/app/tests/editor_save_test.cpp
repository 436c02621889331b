// The whole road of the page's "save" in a real editor window with the bundled page on a
// private X server: the window hides while the export runs, the page hears "running" then
// "completed", the PNG lands on the clipboard and the session ends with one save.

#include "app/delivery/editor.hpp"
#include "core/encode/still.hpp"
#include "core/json/base64.hpp"
#include "core/library/library.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmox_editor::session;

// What the session did to the window and told the page, in order.
struct Journal {
    std::vector<std::string> entries;

    std::size_t position(std::string_view needle) const
    {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].find(needle) != std::string::npos)
                return i;
        return entries.size();
    }
};

class JournalledWebView final : public WebViewPort {
public:
    JournalledWebView(std::unique_ptr<WebViewPort> real, Journal& journal)
        : m_real(std::move(real))
        , m_journal(journal)
    {
    }
    bool is_loading() const override { return m_real->is_loading(); }
    void evaluate_script(std::string_view script) override
    {
        if (script.find("exportProgress") != std::string_view::npos)
            m_journal.entries.emplace_back(script);
        m_real->evaluate_script(script);
    }
    void focus() override { m_real->focus(); }

private:
    std::unique_ptr<WebViewPort> m_real;
    Journal& m_journal;
};

class JournalledWindow final : public WindowPort {
public:
    JournalledWindow(std::unique_ptr<WindowPort> real, Journal& journal)
        : m_real(std::move(real))
        , m_journal(journal)
    {
    }
    void show() override { m_real->show(); }
    void hide() override
    {
        m_journal.entries.emplace_back("hide");
        m_real->hide();
    }
    bool is_visible() const override { return m_real->is_visible(); }
    velmox::Result<> begin_drag() override { return m_real->begin_drag(); }

private:
    std::unique_ptr<WindowPort> m_real;
    Journal& m_journal;
};

// The desktop, with the page posting one command once the editor is on screen.
class PostingPlatform final : public PlatformPort {
public:
    explicit PostingPlatform(std::string command)
        : m_command(std::move(command))
    {
    }
    bool is_main_thread() const override { return desktop_platform().is_main_thread(); }
    void pump_events_for(std::chrono::milliseconds duration) override
    {
        desktop_platform().pump_events_for(duration);
        if (m_posted || !m_web_view || !m_window || m_web_view->is_loading() || !m_window->is_visible())
            return;
        m_posted = true;
        m_web_view->evaluate_script(fmt::format("window.webkit.messageHandlers.velmox.postMessage({})", m_command));
    }
    velmox::Result<HostPorts> make_host(HostSetup setup) override
    {
        auto host = TRY(desktop_platform().make_host(std::move(setup)));
        auto web_view = std::make_unique<JournalledWebView>(std::move(host.web_view), journal);
        auto window = std::make_unique<JournalledWindow>(std::move(host.window), journal);
        m_web_view = web_view.get();
        m_window = window.get();
        return HostPorts { std::move(web_view), std::move(window) };
    }

    Journal journal;

private:
    std::string m_command;
    bool m_posted = false;
    WebViewPort* m_web_view = nullptr;
    WindowPort* m_window = nullptr;
};

TEST(EditorSave, TheWindowHidesWhileTheSaveRunsAndTheSessionEndsWithIt)
{
    // The clipboard is checked at the end: a display of its own keeps tests that copy at the
    // same time from taking it over.
    auto const x = velmox::test::XServer::start();
    setenv("DISPLAY", x.display().c_str(), 1);
    velmox::test::TempHome home;
    auto library = velmox_core::library::Library::open().value();
    auto image = velmox_core::Image::blank(40, 30);
    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t { 180 });
    auto const png = velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png).value();
    auto const capture = library.add(png, 40, 30).value();

    // The JSON string of the command, as the page posts it.
    auto const command = fmt::format(R"('{{"v":1,"a":"save","id":"{}","png":"{}","width":40,"height":30}}')", capture.id,
        velmox_core::json::encode_base64(png));
    PostingPlatform platform(command);
    velmox::delivery::EditorDelivery delivery({});
    auto const outcome = open_editor_session(platform, library, { .gallery = true }, delivery);
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_EQ(outcome->saves, 1u);

    auto const& journal = platform.journal;
    auto const running = journal.position(R"("args":["running")");
    auto const hidden = journal.position("hide");
    auto const completed = journal.position(R"("args":["completed")");
    ASSERT_LT(completed, journal.entries.size());
    EXPECT_LT(running, hidden);
    EXPECT_LT(hidden, completed);
    auto const targets = velmox::test::run_process({ "xclip", "-selection", "clipboard", "-o", "-t", "TARGETS" }).out;
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
}

}
