/*
 * Runs the real editor session on the calling thread while a test drives it from a second thread.
 * The two sides meet in LivePage::Shared, under one mutex and one condition variable. A question
 * is queued there as a script, evaluated when the session next pumps events, and answered through
 * the page's ordinary message channel, where it is picked out before the session sees it. Events
 * going to the page are noted on their way. When the test's function returns, the next pump hides
 * the window, and the test's thread is joined before the outcome is given back.
 */
#include "live_editor.hpp"

#include "core/library/library.hpp"
#include "editor/json/json.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <future>
#include <thread>

namespace velmox_editor::session::test {

namespace {

using namespace std::chrono_literals;

// Both sides depend on this text: evaluate builds its ids from it, and answer_in knows an answer
// by it. The id is pasted into a single-quoted JavaScript string, so it must hold no quote or
// backslash.
constexpr std::string_view answer_prefix = "velmox-test-answer-";
constexpr auto patience = 90s;

// The page's web view, noting every event the session hands to the page.
class NotingWebView final : public WebViewPort {
public:
    NotingWebView(std::unique_ptr<WebViewPort> real, std::function<void(Sent)> note)
        : m_real(std::move(real))
        , m_note(std::move(note))
    {
    }
    bool is_loading() const override { return m_real->is_loading(); }
    void evaluate_script(std::string_view script) override
    {
        // The event is noted before the script is handed on, so a test woken by it cannot assume
        // the page has handled it yet.
        if (auto event = sent_event(script))
            m_note(std::move(*event));
        m_real->evaluate_script(script);
    }
    void focus() override { m_real->focus(); }
    void set_zoom(double zoom) override { m_real->set_zoom(zoom); }
    bool open_picker(std::uint64_t index, double x, double y, double width, double height) override
    {
        return m_real->open_picker(index, x, y, width, height);
    }

private:
    std::unique_ptr<WebViewPort> m_real;
    std::function<void(Sent)> m_note;
};

// The answer of a question the test asked the page, as the session would see a setTitle
// command; none for every other message, which goes on to the session.
std::optional<std::pair<std::string, std::string>> answer_in(std::string_view body)
{
    // The plain search spares parsing the page's ordinary messages. A hit proves little, since the
    // prefix could stand in any field, so the id itself is checked below.
    if (body.find(answer_prefix) == std::string_view::npos)
        return std::nullopt;
    auto const parsed = json::parse_value(body);
    if (!parsed || !parsed->as_object())
        return std::nullopt;
    auto const* id = parsed->as_object()->find("id");
    auto const* title = parsed->as_object()->find("title");
    if (!id || !title || !id->as_string() || !title->as_string() || !id->as_string()->starts_with(answer_prefix))
        return std::nullopt;
    return std::pair(*id->as_string(), *title->as_string());
}

}

// The desktop platform, with the test's questions evaluated between the session's turns.
class LiveSession final : public PlatformPort {
public:
    explicit LiveSession(LivePage::Shared& shared)
        : m_shared(shared)
    {
    }

    bool is_main_thread() const override { return desktop_platform().is_main_thread(); }

    void pump_events_for(std::chrono::milliseconds duration) override
    {
        desktop_platform().pump_events_for(duration);
        // The session may pump before make_host has run, when there is no page to ask and no
        // window to hide.
        if (!m_web_view || !m_window)
            return;
        // Asked before the page has loaded, a question would be answered by the blank page.
        if (!m_web_view->is_loading()) {
            std::deque<std::string> scripts;
            {
                // The queue is swapped out so that the scripts run without the lock:
                // evaluate_script may call the note callback, which takes this same non-recursive
                // mutex.
                std::lock_guard lock(m_shared.mutex);
                scripts.swap(m_shared.scripts);
            }
            for (auto const& script : scripts)
                m_web_view->evaluate_script(script);
        }
        // A finish flagged before the window is visible is not lost, because each later pump tests
        // it again.
        if (finished && m_window->is_visible())
            m_window->hide();
    }

    velmox::Result<HostPorts> make_host(HostSetup setup) override
    {
        // The session's own callback is moved into the capture before the member is overwritten.
        // The lambda keeps `this`, so the LiveSession must outlive the host.
        setup.on_script_message = [this, forward = std::move(setup.on_script_message)](std::string_view body) {
            auto answer = answer_in(body);
            if (!answer) {
                forward(body);
                return;
            }
            std::lock_guard lock(m_shared.mutex);
            m_shared.answers.insert(std::move(*answer));
            m_shared.changed.notify_all();
        };
        auto host = TRY(desktop_platform().make_host(std::move(setup)));
        auto web_view = std::make_unique<NotingWebView>(std::move(host.web_view), [this](Sent event) {
            std::lock_guard lock(m_shared.mutex);
            m_shared.events.push_back(std::move(event));
            m_shared.changed.notify_all();
        });
        // Taken before the move below. Moving a unique_ptr leaves its object in place, so the
        // pointer stays good while the session keeps its ports.
        m_web_view = web_view.get();
        m_window = host.window.get();
        return HostPorts { std::move(web_view), std::move(host.window) };
    }

    // Set on the test's thread and read on the session's, hence atomic rather than guarded by the
    // mutex.
    std::atomic<bool> finished = false;

private:
    LivePage::Shared& m_shared;
    WebViewPort* m_web_view = nullptr;
    WindowPort* m_window = nullptr;
};

// The expression is pasted unescaped into an async function. The timeout runs from queueing, so
// page loading counts against it, and a script that timed out stays queued and may still run
// later.
std::optional<std::string> LivePage::evaluate(std::string_view expression, std::chrono::seconds timeout)
{
    std::unique_lock lock(m_shared.mutex);
    if (m_shared.ended)
        return std::nullopt;
    auto const id = fmt::format("{}{}", answer_prefix, ++m_shared.next_question);
    // The line break ends a comment the expression may close with.
    m_shared.scripts.push_back(fmt::format(R"((async () => {{
    let value;
    try {{ value = await ({}
    ); }} catch (error) {{ value = `error: ${{error}}`; }}
    window.webkit.messageHandlers.velmox.postMessage(JSON.stringify({{ v: 1, a: 'setTitle', id: '{}', title: String(value) }}));
}})();)",
        expression, id));
    bool const answered = m_shared.changed.wait_for(lock, timeout, [&] { return m_shared.ended || m_shared.answers.contains(id); });
    // The wait also ends with the session. An answer that arrived before the end is still
    // returned.
    if (!answered || !m_shared.answers.contains(id))
        return std::nullopt;
    return m_shared.answers.extract(id).mapped();
}

// An unanswered round keeps the earlier value, so a caller that gives up can still report what the
// page last showed. One evaluate may itself take 10 s, so the total can pass the 90 s.
std::string LivePage::wait_for(std::string_view expression, std::function<bool(std::string const&)> const& wanted)
{
    auto const deadline = std::chrono::steady_clock::now() + patience;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = evaluate(expression);
        if (value) {
            last = std::move(*value);
            if (wanted(last))
                return last;
        }
        {
            std::lock_guard lock(m_shared.mutex);
            if (m_shared.ended)
                return last;
        }
        std::this_thread::sleep_for(200ms);
    }
    return last;
}

// Events are kept from the start of the session, so one sent before this call counts too. `wanted`
// runs with the mutex held and must not call back into the page.
bool LivePage::wait_for_event(std::function<bool(Sent const&)> const& wanted)
{
    std::unique_lock lock(m_shared.mutex);
    return m_shared.changed.wait_for(lock, patience, [&] {
        return m_shared.ended || std::ranges::any_of(m_shared.events, wanted);
    }) && std::ranges::any_of(m_shared.events, wanted);
}

std::vector<Sent> LivePage::events() const
{
    std::lock_guard lock(m_shared.mutex);
    return m_shared.events;
}

bool LivePage::xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    auto const done = velmox::test::run_process(arguments);
    EXPECT_EQ(done.status, 0) << fmt::format("{}", fmt::join(arguments, " ")) << ": " << done.err;
    return done.status == 0;
}

std::string editor_window_on_screen()
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        auto const found = velmox::test::run_process({ "xdotool", "search", "--onlyvisible", "--name", "^Velmox$" });
        // With no line break, find gives npos and substr takes the whole output. No match leaves
        // the text empty, and the loop tries again.
        auto const window = found.out.substr(0, found.out.find('\n'));
        if (!window.empty()) {
            auto const geometry = velmox::test::run_process({ "xdotool", "getwindowgeometry", "--shell", window }).out;
            // A window at X=-3000 contains "X=-" and is passed over, while X=0 is accepted.
            // Requiring "X=" also rejects the empty output of a query that failed.
            if (geometry.find("X=-") == std::string::npos && geometry.find("Y=-") == std::string::npos && geometry.find("X=") != std::string::npos)
                return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

bool LivePage::press(std::vector<std::string> const& keys)
{
    auto const window = editor_window_on_screen();
    EXPECT_FALSE(window.empty()) << "no editor window on the screen";
    if (window.empty())
        return false;
    // One xdotool run chains the three commands. `key` comes last because it takes all the
    // remaining arguments as keys.
    std::vector<std::string> arguments { "mousemove", "--window", window, "600", "400", "sleep", "0.3", "key", "--delay", "200" };
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return xdotool(std::move(arguments));
}

velmox::Result<EditorOutcome> run_live_session(velmox_core::library::Library& library, EditorRequest const& request,
    std::function<void(LivePage&)> const& act)
{
    LivePage page;
    LiveSession platform(page.m_shared);
    std::exception_ptr failure;
    // The async policy is needed: a deferred task would first run at get(), after the session it
    // should drive.
    auto acting = std::async(std::launch::async, [&] {
        try {
            act(page);
        } catch (...) {
            // Kept for later so that `finished` is set even when the test throws. Otherwise
            // nothing would hide the window.
            failure = std::current_exception();
        }
        platform.finished = true;
    });
    DeliveryContext delivery;
    auto outcome = open_editor_session(platform, library, request, delivery);
    {
        // Wakes a test still waiting on the page when the session ends first, so that the join
        // below need not sit out its timeout.
        std::lock_guard lock(page.m_shared.mutex);
        page.m_shared.ended = true;
        page.m_shared.changed.notify_all();
    }
    // Joining first makes it sound to read `failure`, which the other thread writes without a
    // lock.
    acting.get();
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}

}
