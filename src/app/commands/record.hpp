#pragma once

#include "app/cli/cli.hpp"
#include "platform/error.hpp"

namespace velmox::application {

// `record`: the recording command. A child of the agent that finds another overlay active
// ends quietly, since the user already has one on screen; from a terminal the failure is
// reported. Main thread.
Result<> record_command(cli::Record const& record);

// Whether the failure, or one of its causes, is the overlay's "already active" refusal.
bool is_overlay_already_active(Error const& error);

}
