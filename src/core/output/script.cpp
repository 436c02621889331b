/*
 * Runs a shell command as a child process, waits until the shell ends or its time is up, and
 * returns what it wrote and its exit code. run_script describes a file through one argument and
 * four variables and leaves the rest to run_shell_command. A time-out is not a failure: the result
 * comes back with the output so far and timed_out set. Failures are for commands that are refused
 * beforehand or cannot be started.
 */
#include "core/output/script.hpp"

#include "core/text/unicode.hpp"
#include "core/worker/child.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fmt/core.h>
#include <limits>

namespace velmox_core::output {

static constexpr std::string_view log_target = "velmox_core::output";

// How long a script may take to wind down after SIGTERM before its group is killed.
static constexpr std::chrono::seconds termination_grace { 5 };

std::optional<std::string> ScriptResult::url() const
{
    auto const line = text::trim_white_space(standard_output);
    // Output of one link and a line feed gives the link, as trimming removes the line feed. With a
    // progress line before it, an inner line feed remains and there is no URL.
    if (line.empty() || line.find('\n') != std::string_view::npos)
        return std::nullopt;
    if (!line.starts_with("https://") && !line.starts_with("http://"))
        return std::nullopt;
    return std::string(line);
}

// Rounded to the nearest whole number, halves away from zero; out-of-range values clamp.
static std::string rounded(double value)
{
    // NaN compares false with both limits below and would reach the integer cast, which is
    // undefined for it.
    if (std::isnan(value))
        return "0";
    double const whole = std::round(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The largest 64-bit integer is 2^63 - 1, so 2^63 itself must already clamp; -2^63 still fits,
    // hence the strict comparison below. In range, 2.5 gives "3" and -2.5 gives "-3".
    if (whole >= limit)
        return fmt::format("{}", std::numeric_limits<std::int64_t>::max());
    if (whole < -limit)
        return fmt::format("{}", std::numeric_limits<std::int64_t>::min());
    return fmt::format("{}", static_cast<std::int64_t>(whole));
}

static velmox::Error start_failure(std::string_view command, std::string cause)
{
    return velmox::Error { fmt::format("could not run script: {}", text::to_utf8_lossy(command)), { std::move(cause) } };
}

velmox::Result<ScriptResult> run_script(std::string_view command, std::filesystem::path const& file,
    display::Rect const& rect, std::string_view file_type, ScriptOptions const& options)
{
    if (text::trim_white_space(command).empty())
        return velmox::fail("script command is empty");
    return run_shell_command(command, { file.native() },
        {
            { "VELMOX_PATH", file.native() },
            { "VELMOX_TYPE", std::string(file_type) },
            { "VELMOX_W", rounded(rect.width) },
            { "VELMOX_H", rounded(rect.height) },
        },
        options);
}

velmox::Result<ScriptResult> run_shell_command(std::string_view command, std::vector<std::string> const& arguments,
    std::vector<std::pair<std::string_view, std::string>> const& variables, ScriptOptions const& options)
{
    // Arguments and variables are C strings: a NUL would run a shortened command.
    auto const has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    if (has_nul(command) || std::ranges::any_of(arguments, has_nul)
        || std::ranges::any_of(variables, [&](auto const& variable) { return has_nul(variable.second); }))
        return std::unexpected(start_failure(command, "argument contains a NUL byte"));

    velmox_core::worker::ChildLaunch launch {
        .program = "/bin/sh",
        .arguments = { "/bin/sh", "-c", std::string(command), "velmox" },
        .environment = {},
        // So that the time limit can end everything the script started.
        .own_process_group = true,
        .output_limit = script_output_limit,
    };
    // With -c, the shell takes the word after the command as $0. "velmox" fills that place, so the
    // first argument added here is $1, which for run_script is the file.
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    for (auto const& [name, value] : variables)
        launch.environment.emplace_back(std::string(name), value);
    auto child = velmox_core::worker::Child::spawn(launch);
    if (!child)
        return std::unexpected(start_failure(command, child.error().message));

    enum class Phase { Running, Terminating, Killed };
    Phase phase = Phase::Running;
    bool timed_out = false;
    // Serves two limits in turn: the script's time limit, then the grace period. With a limit of
    // 30 s, SIGTERM goes out at about 30 s and SIGKILL at about 35 s if the shell is still
    // running.
    auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    // The shell's end is the script's end. A job it left in the background may hold the
    // outputs open for hours; everything the shell itself wrote is in the pipes by then.
    while (!child->has_exited().value_or(true)) {
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (phase == Phase::Running) {
                velmox::log::warn(log_target, "{} still running after {} ms; ending its process group", options.description,
                    options.time_limit.count());
                child->kill(SIGTERM);
                timed_out = true;
                phase = Phase::Terminating;
                deadline = now + termination_grace;
                // Goes back to the exit check, so that SIGKILL is sent from this loop only after
                // the new deadline has passed too.
                continue;
            }
            child->kill(SIGKILL);
            phase = Phase::Killed;
            break;
        }
        // Rounded up, because 0.4 ms cut down to 0 would leave no time to wait and make the loop
        // spin until the deadline.
        child->poll(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    child->drain();
    // The shell ended within the grace period, but processes it started may have ignored SIGTERM;
    // this ends what is left of the group. A script that finished in time is not killed, and its
    // background jobs go on.
    if (timed_out && phase != Phase::Killed)
        child->kill(SIGKILL);
    auto const status = child->wait();

    ScriptResult result;
    result.standard_output = text::to_utf8_lossy(child->output());
    result.standard_error = text::to_utf8_lossy(child->errors());
    // Without a status the exit code keeps its initial value, and the output is still returned.
    if (status)
        result.exit_code = status->code();
    result.timed_out = timed_out;
    return result;
}

}
