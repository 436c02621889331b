#include "core/worker/child.hpp"

#include "platform/own_variables.hpp"
#include "platform/spawn_file_actions.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace velmox_core::worker {

using velmox::platform::UniqueFd;

// A pipe holds at most 1 MiB (64 KiB unless the child enlarged it), so this many reads of
// 64 KiB empty it; what a writer that never stops adds meanwhile waits for the next turn.
static constexpr int reads_per_pipe = 16;
// Without a pidfd the end of the child is noticed by polling this often.
static constexpr int exit_poll_milliseconds = 25;

bool ExitStatus::success() const
{
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

std::optional<int> ExitStatus::code() const
{
    if (!WIFEXITED(raw))
        return std::nullopt;
    return WEXITSTATUS(raw);
}

std::string ExitStatus::describe() const
{
    if (WIFEXITED(raw))
        return fmt::format("exit status: {}", WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
        char const* name = sigabbrev_np(WTERMSIG(raw));
        return name ? fmt::format("signal: {} (SIG{})", WTERMSIG(raw), name) : fmt::format("signal: {}", WTERMSIG(raw));
    }
    return fmt::format("wait status: {}", raw);
}

namespace {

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

}

static velmox::Result<Pipe> make_pipe()
{
    std::array<int, 2> fds {};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        return velmox::fail(std::generic_category().message(errno));
    Pipe pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
    // Only our end: the child's end must stay blocking.
    ::fcntl(pipe.read.get(), F_SETFL, ::fcntl(pipe.read.get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

static std::vector<std::string> child_environment(std::vector<std::pair<std::string, std::string>> const& added)
{
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const variable = *entry;
        bool const replaced = std::any_of(added.begin(), added.end(), [&](auto const& pair) {
            return variable.starts_with(pair.first) && variable.size() > pair.first.size() && variable[pair.first.size()] == '=';
        });
        if (!replaced && velmox::platform::passed_to_children(variable))
            out.emplace_back(variable);
    }
    for (auto const& [name, value] : added)
        out.push_back(fmt::format("{}={}", name, value));
    return out;
}

static bool holds_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// A descriptor (always close-on-exec) that becomes readable when the child ends, or -1 on
// kernels without one. Called directly: glibc 2.36 declares pidfd_open without C linkage.
static int open_pidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

velmox::Result<Child> Child::spawn(ChildLaunch const& launch)
{
    // Arguments and variables are C strings: a NUL would run something else.
    bool const nul = holds_nul(launch.program.native())
        || std::any_of(launch.arguments.begin(), launch.arguments.end(), [](auto const& argument) { return holds_nul(argument); })
        || std::any_of(launch.environment.begin(), launch.environment.end(),
            [](auto const& pair) { return holds_nul(pair.first) || holds_nul(pair.second); });
    if (nul)
        return velmox::fail("argument contains a NUL byte");

    auto output = TRY(make_pipe());
    auto errors = TRY(make_pipe());

    velmox::platform::SpawnFileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), STDERR_FILENO);

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    posix_spawnattr_setflags(&attributes.attributes, flags);
    posix_spawnattr_setsigmask(&attributes.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all_signals);

    std::vector<std::string> arguments = launch.arguments;
    if (arguments.empty())
        arguments.push_back(launch.program.native());
    auto const environment = child_environment(launch.environment);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int const spawned = ::posix_spawn(&pid, launch.program.c_str(), actions.get(), &attributes.attributes, argv.data(), envp.data());
    if (spawned != 0)
        return velmox::fail(std::generic_category().message(spawned));
    return Child(pid, std::move(output.read), std::move(errors.read), launch);
}

Child::Child(pid_t pid, UniqueFd output, UniqueFd errors, ChildLaunch const& launch)
    : m_pid(pid)
    , m_exit_fd(open_pidfd(pid))
    , m_group(launch.own_process_group)
    , m_limit(launch.output_limit)
{
    m_outputs[0].fd = std::move(output);
    m_outputs[1].fd = std::move(errors);
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_exit_fd(std::move(other.m_exit_fd))
    , m_group(other.m_group)
    , m_reaped(std::exchange(other.m_reaped, true))
    , m_limit(other.m_limit)
{
    for (int i = 0; i < 2; ++i)
        m_outputs[i] = std::move(other.m_outputs[i]);
}

Child::~Child()
{
    if (m_pid <= 0 || m_reaped)
        return;
    // Nobody will look at it again: end it rather than leave it running unreaped.
    if (has_exited().value_or(true) == false)
        kill(SIGKILL);
    (void)wait();
}

// Reads up to `reads` chunks, keeping up to the limit and dropping the rest; closes the
// stream at its end or on an error. A bounded number of reads per call lets a writer that
// never stops be interleaved with the caller's other checks.
void Child::read_available(Output& output, int reads)
{
    std::array<char, 65536> buffer;
    for (int done = 0; output.fd && done < reads; ++done) {
        auto const got = ::read(output.fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            auto kept = static_cast<std::size_t>(got);
            if (m_limit)
                kept = std::min(kept, *m_limit - std::min(*m_limit, output.data.size()));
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

void Child::poll(std::chrono::milliseconds timeout)
{
    std::vector<pollfd> polled;
    for (auto const& output : m_outputs) {
        if (output.fd)
            polled.push_back({ output.fd.get(), POLLIN, 0 });
    }
    auto wait = timeout.count();
    if (m_exit_fd && !m_reaped)
        polled.push_back({ m_exit_fd.get(), POLLIN, 0 });
    else
        wait = std::min<decltype(wait)>(wait, exit_poll_milliseconds);
    // An interrupted poll only makes this turn shorter; callers poll again.
    ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 1 << 30)));
    drain();
}

void Child::drain()
{
    for (auto& output : m_outputs)
        read_available(output, reads_per_pipe);
}

velmox::Result<bool> Child::has_exited() const
{
    if (m_reaped)
        return true;
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD)
            return true;
        if (errno != EINTR)
            return velmox::fail(std::generic_category().message(errno));
    }
    return info.si_pid == m_pid;
}

void Child::kill(int signal) const
{
    if (m_reaped)
        return;
    ::kill(m_group ? -m_pid : m_pid, signal);
}

std::optional<ExitStatus> Child::wait()
{
    if (m_reaped)
        return std::nullopt;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            // Reaped elsewhere (SIGCHLD ignored).
            m_reaped = true;
            return std::nullopt;
        }
    }
    m_reaped = true;
    return ExitStatus { status };
}

std::optional<ExitStatus> Child::run_to_end()
{
    while (!has_exited().value_or(true))
        poll(std::chrono::milliseconds(exit_poll_milliseconds));
    drain();
    return wait();
}

}
