#pragma once

#include "app/agent/children.hpp"
#include "app/agent/shortcuts.hpp"

#include <chrono>
#include <memory>

// The agent's global hot keys: X key grabs on the root window of GTK's display, one per
// Lock/NumLock combination so the keys work whatever the lock state.
namespace velmox::agent {

// Whether a press at `now` (monotonic) counts: not within 300 ms of the last accepted
// press of the same action (exactly 300 ms counts), nor earlier than it. An accepted press
// becomes the last one; a dropped press does not, so a held key stays dropped.
bool accept_press(AgentState& state, AgentAction action, std::chrono::nanoseconds now);

// Debounces the press, drops Capture and Record while the screen cannot be read (logged
// at info), and launches the action. Main thread.
Result<> handle_hot_key(std::shared_ptr<AgentState> const& state, AgentAction action);

// The registered hot keys; they are released with it. Main thread, GTK initialised.
class HotKeys {
public:
    // Grabs the three keys; a key another client holds is logged as "could not register
    // the {name} shortcut ({key}): {cause}" and skipped. Failures never stop the agent: with
    // no X display under GTK this logs "could not initialize global shortcuts: {cause}".
    static std::unique_ptr<HotKeys> register_shortcuts(ValidatedShortcuts const& shortcuts, std::shared_ptr<AgentState> state);
    ~HotKeys();
    HotKeys(HotKeys const&) = delete;
    HotKeys& operator=(HotKeys const&) = delete;

    struct Grab;

private:
    HotKeys() = default;
    std::shared_ptr<AgentState> m_state;
    std::vector<Grab> m_grabs;
    void* m_display = nullptr; // the X Display of GTK
    unsigned m_ignored_modifiers = 0;
    friend struct HotKeyFilter;
};

}
