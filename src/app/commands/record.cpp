/*
 * Runs the recording command and turns one failure, an overlay that is already active, into
 * success for children of the agent.
 */
#include "app/commands/record.hpp"

#include "app/delivery/agent_parent.hpp"
#include "app/recording/record.hpp"
#include "overlay/controller.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmox::application {

bool is_overlay_already_active(Error const& error)
{
    // Compares whole messages, not parts of them, and looks through the causes because added
    // context moves the original message there.
    constexpr auto message = velmox_overlay::controller::OverlayAlreadyActive::message;
    return error.message == message || std::ranges::find(error.causes, message) != error.causes.end();
}

Result<> record_command(cli::Record const& record)
{
    auto result = recording::run_record_command(record.rect, record);
    // Only the variable's presence counts here; its value is not parsed.
    if (!result && is_overlay_already_active(result.error()) && std::getenv(delivery::agent_pid_variable)) {
        log::info("velmox::application", "ignored duplicate agent recording while an overlay was active");
        return {};
    }
    return result;
}

}
