/*
 * Starts a program with pipes on its standard input and output, gathers what it prints while the
 * test acts, and collects its exit status. wait_for_output() and finish() both read through
 * read_available() into m_out, so text consumed while waiting is still in the final result. An
 * m_output of -1 means that the output has ended, and an m_pid of -1 that the child has been
 * waited for. finish() therefore comes last.
 */
#include "support/background.hpp"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace velmox::test {

using Clock = std::chrono::steady_clock;

BackgroundProcess BackgroundProcess::start(std::vector<std::string> const& argv_strings, RunOptions const& options)
{
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
    // input open and never see it end. The copies made by dup2 below lack the flag and survive.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
        throw std::runtime_error("could not create pipes");
    auto err_dir = std::make_unique<TempDir>();
    auto err_file = *err_dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Default signal actions, whatever the test runner set, so that signals act as for a user.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the child the leader of a new group numbered like its pid, which is what lets
    // kill(-m_pid) reach its children too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = -1;
    int rc = spawn_program(pid, argv_strings, options.environment, actions, attributes);
    // The parent must drop the child's ends: while it held a write end of the output, reading
    // would never reach the end.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error(fmt::format("could not start {}: {}", argv_strings.front(), std::strerror(rc)));
    }
    return BackgroundProcess(pid, in[1], out[0], std::move(err_dir));
}

BackgroundProcess BackgroundProcess::start_velmox(std::vector<std::string> const& arguments, RunOptions const& options)
{
    std::vector<std::string> argv { velmox_executable().string() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return start(argv, options);
}

BackgroundProcess::BackgroundProcess(pid_t pid, int input, int output, std::unique_ptr<TempDir> err_dir)
    : m_pid(pid)
    , m_input(input)
    , m_output(output)
    , m_err_dir(std::move(err_dir))
{
}

// The source is left with -1 throughout, so its destructor neither kills the process nor closes
// the pipes.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_input(std::exchange(other.m_input, -1))
    , m_output(std::exchange(other.m_output, -1))
    , m_out(std::move(other.m_out))
    , m_err_dir(std::move(other.m_err_dir))
{
}

BackgroundProcess::~BackgroundProcess()
{
    // Still positive only if finish() was not called. The wait after the kill keeps a zombie from
    // staying behind.
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_input >= 0)
        close(m_input);
    if (m_output >= 0)
        close(m_output);
}

void BackgroundProcess::read_available(int timeout_ms)
{
    if (m_output < 0)
        return;
    pollfd watched { m_output, POLLIN, 0 };
    // A timeout changes nothing; the callers loop and check their own deadlines.
    if (poll(&watched, 1, timeout_ms) <= 0)
        return;
    char buffer[65536];
    auto got = read(m_output, buffer, sizeof buffer);
    if (got <= 0) {
        close(m_output);
        m_output = -1;
        return;
    }
    m_out.append(buffer, std::size_t(got));
}

bool BackgroundProcess::wait_for_output(std::string_view text, double timeout_seconds)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
    // The text is looked for before the end and the deadline are checked, so a match in the very
    // last read still counts.
    while (m_out.find(text) == std::string::npos) {
        if (m_output < 0 || Clock::now() > deadline)
            return false;
        read_available(100);
    }
    return true;
}

void BackgroundProcess::send(int signal) const
{
    // Valid only before finish(): kill() takes a pid of -1 to mean all processes the caller may
    // signal.
    kill(m_pid, signal);
}

ProcessResult BackgroundProcess::finish(double timeout_seconds)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
    bool timed_out = false;
    // Reads to the end before waiting for the exit, since a child blocked on a full pipe would
    // never get there.
    while (m_output >= 0) {
        if (Clock::now() > deadline) {
            timed_out = true;
            kill(-m_pid, SIGKILL);
            break;
        }
        read_available(100);
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    ProcessResult result;
    result.out = m_out;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    result.err = read_file(*m_err_dir / "stderr");
    if (timed_out)
        result.err += "\n[test support: process killed after timeout]";
    return result;
}

}
