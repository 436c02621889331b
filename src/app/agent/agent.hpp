#pragma once

#include "app/agent/action.hpp"
#include "platform/error.hpp"

#include <string_view>

// The resident agent: one per user, a status item with the agent's menu, three global hot
// keys, and a child process for every action.
namespace velmox::agent {

enum class OpenFirstAction { No, Yes };

// What a running agent observes when the application is launched again.
inline constexpr std::string_view reopen_notification = "app.velmox.agent.reopen";

// Runs the agent on the main thread until Quit, SIGTERM or SIGINT. A second agent of the
// user returns success at once; one started as the application (OpenFirstAction::Yes)
// first asks the running one to reopen. Fails with the start-up's fatal errors ("HOME is
// not set", "could not lock …", "X11 refused to start Velmox as a menu-bar app", …).
Result<> run(OpenFirstAction open_first_action);

// Capture once onboarding is completed, otherwise Gallery (the editor carries the first-run
// setup); Capture, with a warning, when the preferences cannot be read.
AgentAction first_run_action();

}
