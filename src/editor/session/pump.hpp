#pragma once

#include "editor/session/ownership.hpp"
#include "editor/session/ports.hpp"
#include "editor/session/queues.hpp"
#include "editor/session/session.hpp"
#include "editor/session/window_frame.hpp"

#include <chrono>

namespace velmox_editor::session::pump {

inline constexpr std::chrono::milliseconds event_wait { 30 };

struct SessionResources {
    PlatformPort& platform;
    WebViewPort& web_view;
    WindowPort& window;
    EditorQueues queues;
    ownership::EditorOwnership const& ownership;
    FrameStore& frames;
};

struct PumpResult {
    EditorOutcome outcome;
    // Another editor became the visible one.
    bool superseded = false;
};

// The session's own loop: one turn checks the ownership, dispatches the page's queued
// commands, notices a window the user closed, saves a moved frame, then waits at most
// 30 ms for one platform event. Ends on "cancel", "newCapture", the menu's Quit, a closed
// window, or a newer editor. Main thread.
PumpResult run_editor_pump(SessionResources& resources, DeliveryContext& delivery);

// Hides the window and writes a frame still waiting to be saved.
void retire_editor(WindowPort& window, FrameStore& frames, bool superseded);

}
