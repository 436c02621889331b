/*
 * Lets a child process end the agent that started it, by checking the id in the environment
 * against the current parent before signalling.
 */
#include "app/delivery/agent_parent.hpp"

#include "core/text/unicode.hpp"
#include "platform/log.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace velmox::delivery {

static constexpr char const* log_target = "velmox::delivery";

std::optional<pid_t> parse_agent_pid(std::string_view value)
{
    if (value.starts_with('+')) {
        value.remove_prefix(1);
        // from_chars takes a minus but no plus, so the plus is stripped by hand; without this test
        // "+-5" would be read as -5.
        if (value.starts_with('-'))
            return std::nullopt;
    }
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), pid, 10);
    // The whole text must be used up: "12x" stops early, and 2147483648 is out of range for 32
    // bits.
    if (value.empty() || error != std::errc {} || end != value.data() + value.size())
        return std::nullopt;
    return pid_t(pid);
}

void terminate_agent_parent()
{
    char const* raw = std::getenv(agent_pid_variable);
    if (!raw)
        return;
    std::string_view const value(raw);
    // A value that is not valid UTF-8 changes in conversion and is ignored.
    if (velmox_core::text::to_utf8_lossy(value) != value)
        return;
    auto const pid = parse_agent_pid(value);
    // kill(0) and negative ids signal whole process groups, and getppid() is 0 when the
    // parent lies outside our process namespace: only a real process id may match.
    if (!pid || *pid <= 0)
        return;
    auto const parent = getppid();
    if (*pid != parent) {
        log::warn(log_target, "ignored stale {}={}; current parent is {}", agent_pid_variable, value, parent);
        return;
    }
    if (kill(*pid, SIGTERM) != 0)
        log::warn(log_target, "could not terminate Velmox agent {}: {}", *pid, std::strerror(errno));
}

}
