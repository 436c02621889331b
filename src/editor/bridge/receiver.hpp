#pragma once

#include "editor/session/ports.hpp"
#include "editor/session/queues.hpp"

#include <string_view>

namespace velmox_editor::bridge {

// What became of one command the page posted.
enum class Received {
    Queued,      // appended to the session's queue for the loop
    HandledNow,  // acted on at once (shortcut recording, window drag)
    Refused,     // not a command of the protocol; a warning was logged
};

// Decodes one string body posted to the "velmox" handler. "editorShortcutRecording" sets
// the recording mode and "windowDrag" starts a drag of the window at once, before the loop
// sees anything; every other command joins the queue. Main thread.
Received receive_script_message(std::string_view body, session::MessageQueue& messages,
    session::EditorShortcutState& shortcut_state, session::WindowPort& window);

}
