#pragma once

#include "editor/session/ownership.hpp"
#include "editor/session/ports.hpp"
#include "editor/session/queues.hpp"
#include "editor/session/session.hpp"
#include "editor/session/window_frame.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>

namespace velmox_core::library {
class Library;
}
namespace velmox_core::update {
struct UpdateState;
}

namespace velmox_editor::session::pump {

inline constexpr std::chrono::milliseconds event_wait { 30 };

struct SessionResources {
    PlatformPort& platform;
    WebViewPort& web_view;
    WindowPort& window;
    EditorQueues queues;
    ownership::EditorOwnership const& ownership;
    FrameStore& frames;
    velmox_core::library::Library& library;
    // The page comes from the development server, so library entries carry its file prefix.
    bool development = false;
    // How the updater's state is read; the installation's own when empty.
    std::function<velmox_core::update::UpdateState()> read_update_state;
    // The menu bar's key equivalents, changed by new overrides; none without a menu bar.
    std::shared_ptr<menu::EditorShortcutState> shortcuts;
    // The program the cloud account worker runs; this executable when none.
    std::optional<std::filesystem::path> cloud_program;
};

// Whether the page must hear of the new state.
bool update_state_changed(velmox_core::update::UpdateState const& last, velmox_core::update::UpdateState const& current);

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
