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

std::optional<pid_t> parse_agent_pid(std::string_view text)
{
    // from_chars takes a minus sign but no plus sign; a plus must be followed by a digit.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    std::int32_t value = 0;
    auto const* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc {} || rest != end || text.empty())
        return std::nullopt;
    return pid_t(value);
}

void terminate_agent_parent()
{
    char const* raw = std::getenv(agent_pid_variable);
    if (!raw)
        return;
    std::string_view value(raw);
    if (velmox_core::text::to_utf8_lossy(value) != value)
        return;
    auto pid = parse_agent_pid(value);
    if (!pid)
        return;
    pid_t const parent = getppid();
    // getppid is 0 when the parent lies outside our process namespace; kill(0) would then
    // signal our own process group, so only a real process id is ever signalled.
    if (*pid != parent || *pid <= 0) {
        log::warn(log_target, "ignored stale {}={}; current parent is {}", agent_pid_variable, value, parent);
        return;
    }
    if (kill(*pid, SIGTERM) != 0)
        log::warn(log_target, "could not terminate Velmox agent {}: {}", *pid, std::strerror(errno));
}

}
