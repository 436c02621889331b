#include "core/output/script.hpp"

#include "platform/file_io.hpp"
#include "core/text/unicode.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fmt/core.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmox_core::output {

using velmox::platform::UniqueFd;

static constexpr std::string_view log_target = "velmox_core::output";

// How long a script may take to wind down after SIGTERM before its group is killed.
static constexpr std::chrono::seconds termination_grace { 5 };
// Without a pidfd the exit of the shell is noticed by polling this often.
static constexpr int exit_poll_milliseconds = 50;

std::optional<std::string> ScriptResult::url() const
{
    auto const line = text::trim_white_space(standard_output);
    if (line.empty() || line.find('\n') != std::string_view::npos)
        return std::nullopt;
    if (!line.starts_with("https://") && !line.starts_with("http://"))
        return std::nullopt;
    return std::string(line);
}

// Rounded to the nearest whole number, halves away from zero; out-of-range values clamp.
static std::string rounded(double value)
{
    if (std::isnan(value))
        return "0";
    double const whole = std::round(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (whole >= limit)
        return fmt::format("{}", std::numeric_limits<std::int64_t>::max());
    if (whole < -limit)
        return fmt::format("{}", std::numeric_limits<std::int64_t>::min());
    return fmt::format("{}", static_cast<std::int64_t>(whole));
}

static std::vector<std::string> child_environment(std::vector<std::pair<std::string_view, std::string>> const& added)
{
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const variable = *entry;
        bool const replaced = std::any_of(added.begin(), added.end(), [&](auto const& pair) {
            return variable.starts_with(pair.first) && variable.size() > pair.first.size() && variable[pair.first.size()] == '=';
        });
        if (!replaced)
            out.emplace_back(variable);
    }
    for (auto const& [name, value] : added)
        out.push_back(fmt::format("{}={}", name, value));
    return out;
}

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(FileActions const&) = delete;
    FileActions& operator=(FileActions const&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

struct Output {
    UniqueFd fd;
    std::string data;
};

}

static std::optional<Pipe> make_pipe()
{
    std::array<int, 2> fds {};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        return std::nullopt;
    Pipe pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
    // Only our end: the script's end must stay blocking.
    ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

// Reads what is there without blocking, keeping up to the limit and dropping the rest;
// closes the stream at its end or on an error. A pipe holds at most 1 MiB (64 KiB unless
// the script enlarged it), so this many reads empty it, and a writer that never stops
// cannot keep us from watching the clock and the script's end.
static void drain(Output& output)
{
    std::array<char, 65536> buffer;
    for (int reads = 0; output.fd && reads < 16; ++reads) {
        auto const got = ::read(output.fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            auto const kept = std::min(static_cast<std::size_t>(got), script_output_limit - output.data.size());
            output.data.append(buffer.data(), kept);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        output.fd.reset();
    }
}

// Whether the child has ended; it stays a zombie, so its process group id cannot be reused
// while we may still signal the group.
static bool has_exited(pid_t pid)
{
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;
    }
    return info.si_pid == pid;
}

// The wait status, or none when the child was already reaped elsewhere (SIGCHLD ignored).
static std::optional<int> reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return status;
}

// A descriptor (always close-on-exec) that becomes readable when the child ends, or -1 on
// kernels without one. Called directly: glibc 2.36 declares pidfd_open without C linkage.
static int open_pidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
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

    auto output_pipe = make_pipe();
    if (!output_pipe)
        return std::unexpected(start_failure(command, std::generic_category().message(errno)));
    auto error_pipe = make_pipe();
    if (!error_pipe)
        return std::unexpected(start_failure(command, std::generic_category().message(errno)));

    FileActions actions;
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.actions, output_pipe->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, error_pipe->write.get(), STDERR_FILENO);

    // Its own process group, so that the time limit can end everything the script started;
    // signal dispositions and the mask as a fresh shell expects them (this process ignores
    // SIGPIPE, which an exec would otherwise pass on).
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    posix_spawnattr_setsigmask(&attributes.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all_signals);

    std::vector<std::string> shell_arguments = { "/bin/sh", "-c", std::string(command), "velmox" };
    shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
    auto const environment = child_environment(variables);
    std::vector<char*> argv;
    for (auto const& argument : shell_arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int const spawned = ::posix_spawn(&pid, "/bin/sh", &actions.actions, &attributes.attributes, argv.data(), envp.data());
    if (spawned != 0)
        return std::unexpected(start_failure(command, std::generic_category().message(spawned)));
    output_pipe->write.reset();
    error_pipe->write.reset();

    std::array<Output, 2> outputs = { Output { std::move(output_pipe->read), {} }, Output { std::move(error_pipe->read), {} } };
    UniqueFd const exit_fd(open_pidfd(pid));

    enum class Phase { Running, Terminating, Killed };
    Phase phase = Phase::Running;
    bool timed_out = false;
    auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    while (true) {
        // The shell's end is the script's end. A job it left in the background may hold
        // the outputs open for hours; everything the shell itself wrote is in the pipes by
        // now and is read below.
        if (has_exited(pid))
            break;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (phase == Phase::Running) {
                velmox::log::warn(log_target, "{} still running after {} ms; ending its process group", options.description,
                    options.time_limit.count());
                ::kill(-pid, SIGTERM);
                timed_out = true;
                phase = Phase::Terminating;
                deadline = now + termination_grace;
                continue;
            }
            ::kill(-pid, SIGKILL);
            phase = Phase::Killed;
            break;
        }

        std::vector<pollfd> polled;
        for (auto const& output : outputs) {
            if (output.fd)
                polled.push_back({ output.fd.get(), POLLIN, 0 });
        }
        if (exit_fd)
            polled.push_back({ exit_fd.get(), POLLIN, 0 });
        auto timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (!exit_fd)
            timeout = std::min<decltype(timeout)>(timeout, exit_poll_milliseconds);
        timeout = std::min<decltype(timeout)>(timeout, std::numeric_limits<int>::max());
        if (::poll(polled.data(), polled.size(), static_cast<int>(timeout)) < 0 && errno != EINTR)
            break;
        for (auto& output : outputs)
            drain(output);
    }
    for (auto& output : outputs)
        drain(output);
    if (timed_out && phase != Phase::Killed)
        ::kill(-pid, SIGKILL);
    auto const status = reap(pid);

    ScriptResult result;
    result.standard_output = text::to_utf8_lossy(outputs[0].data);
    result.standard_error = text::to_utf8_lossy(outputs[1].data);
    if (status && WIFEXITED(*status))
        result.exit_code = WEXITSTATUS(*status);
    result.timed_out = timed_out;
    return result;
}

}
