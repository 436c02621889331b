#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

// Quitting the resident agent from one of its children.
namespace velmox::delivery {

// The variable in which the agent gives every child it starts its own process id.
inline constexpr char const* agent_pid_variable = "VELMOX_AGENT_PID";

// Sends SIGTERM to the agent named by VELMOX_AGENT_PID, but only while it is still this
// process's parent: a child whose agent has gone, or that was started some other way, never
// signals an unrelated process (that case is logged). Failures are logged. Any thread.
void terminate_agent_parent();

// The process id in the variable's value: a signed 32-bit decimal number with an optional
// sign; none otherwise.
std::optional<pid_t> parse_agent_pid(std::string_view value);

}
