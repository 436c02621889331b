#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

// Quitting the resident agent from one of its children.
namespace velmox::delivery {

// The variable the agent sets on every child it starts: its own process id.
inline constexpr char const* agent_pid_variable = "VELMOX_AGENT_PID";

// Sends SIGTERM to the agent named by VELMOX_AGENT_PID, but only when it is this process's
// parent: a child whose agent has gone, or that was started outside the agent, never signals
// an unrelated process. Absent, unreadable or stale values are logged or ignored; never fails.
void terminate_agent_parent();

// A signed 32-bit decimal with an optional leading sign; none for anything else.
std::optional<pid_t> parse_agent_pid(std::string_view text);

}
