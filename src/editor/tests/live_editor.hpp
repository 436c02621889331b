#pragma once

#include "editor/session/session.hpp"
#include "recording_web_view.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::library {
class Library;
}

// The whole editor session on the desktop (the real window, web view, bundled page, menu and
// workers) while a test acts as the user from a thread of its own: it reads what the page
// shows by asking the page, and presses keys through the X server.
namespace velmox_editor::session::test {

// The test's side of the running session. Every member may be called from the test's thread.
class LivePage {
public:
    // Evaluates a JavaScript expression in the page (awaited when it is a promise) and gives
    // its value as text, "error: …" when it threw; none when no answer came within the time
    // (the page may still have been loading) or the session has ended.
    std::optional<std::string> evaluate(std::string_view expression, std::chrono::seconds timeout = std::chrono::seconds(10));

    // Evaluates the expression every 200 ms until `wanted` accepts its value or 90 s have
    // passed (a loaded machine may take most of a minute to start the web process), and
    // returns the last value seen, empty when none came.
    std::string wait_for(std::string_view expression, std::function<bool(std::string const&)> const& wanted);
    std::string wait_for(std::string_view expression, std::string_view wanted)
    {
        return wait_for(expression, [wanted](std::string const& value) { return value == wanted; });
    }

    // Waits up to 90 s for the session to have sent an event that `wanted` accepts.
    bool wait_for_event(std::function<bool(Sent const&)> const& wanted);
    std::vector<Sent> events() const;

    // Runs xdotool against the session's display with these arguments; false when it failed.
    bool xdotool(std::vector<std::string> arguments);
    // Moves the pointer over the editor window, so that the X server gives it the keys (there
    // is no window manager), then presses the keys one after another.
    bool press(std::vector<std::string> const& keys);

private:
    friend class LiveSession;
    friend velmox::Result<EditorOutcome> run_live_session(velmox_core::library::Library&, EditorRequest const&,
        std::function<void(LivePage&)> const&);

    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        // Guarded by mutex.
        std::deque<std::string> scripts;
        std::map<std::string, std::string> answers;
        std::vector<Sent> events;
        bool ended = false;
        std::uint64_t next_question = 0;
    };
    Shared m_shared;
};

// The X id of an editor window (this process's or another's) once it is on the screen, as
// xdotool names it: it loads off the screen, where the pointer cannot reach it, until the page
// has painted its first frame. Empty when none came within 90 s.
std::string editor_window_on_screen();

// Opens the editor session on the library with the request on this (main) thread, runs
// `act` on a thread of its own meanwhile, and closes the window once `act` returns, as the
// user would. Gives the session's outcome or error.
velmox::Result<EditorOutcome> run_live_session(velmox_core::library::Library& library, EditorRequest const& request,
    std::function<void(LivePage&)> const& act);

}
