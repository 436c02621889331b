/*
 * Gives tests throwaway surroundings: X servers, directories, a HOME, a message bus and child
 * programs whose output is collected. run_process is the core: it wires up pipes, leaves the start
 * to spawn_program, and gathers output until both streams close or time runs out. The bus and the
 * velmox runs go through it, while an X server is spawned separately because it must stay alive
 * after start returns. Objects undo their setup in their destructors, but the display, bus and
 * PATH helpers leave this process's environment changed, and children started later inherit that.
 */
#include "support.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace velmox::test {

namespace fs = std::filesystem;

// Merging through a map makes a change replace the inherited value rather than add a second entry
// of the same name. A name ends at the first equals sign, so A=b=c is A with the value b=c.
// Removing a name that is not set does nothing.
static std::vector<std::string> environment_with(std::map<std::string, std::optional<std::string>> const& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (auto const& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> result;
    for (auto const& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// The result points into `strings` and ends with the null that argv and envp arrays need, so
// `strings` must outlive the spawn call and stay unmodified until then.
static std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

int spawn_program(pid_t& pid, std::vector<std::string> const& argv_strings,
    std::map<std::string, std::optional<std::string>> const& environment, posix_spawn_file_actions_t& actions,
    posix_spawnattr_t& attributes)
{
    // A copy, because posix_spawnp takes pointers to non-const char. The list must hold at least
    // the program's name, since front() is read below without a check.
    auto args = argv_strings;
    auto argv = pointers(args);
    auto env_strings = environment_with(environment);
    auto envp = pointers(env_strings);
    int rc = posix_spawnp(&pid, args.front().c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // An error number, not -1 with errno, so callers pass it straight to strerror.
    return rc;
}

// Xvfb misses a TERM that lands just before it goes to sleep, and then sleeps until its
// screen saver next wakes it, minutes later; so the TERM is sent again until the server
// has ended, and a KILL ends one that still has not.
static void end_server(pid_t pid)
{
    using namespace std::chrono_literals;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 10; ++i) {
            // Ten checks 10 ms apart follow each TERM, which makes about 50 TERMs in the 5 s.
            // waitpid returns 0 while the server still runs; its pid once reaped, or -1 when there
            // is no such child, both mean there is nothing left to end.
            if (waitpid(pid, nullptr, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(10ms);
        }
    }
    kill(pid, SIGKILL);
    // KILL cannot be ignored, so this wait may block; it reaps the server so that no zombie stays
    // behind.
    waitpid(pid, nullptr, 0);
}

XServer XServer::start(Options const& options)
{
    int fds[2];
    // The write end is inherited by Xvfb; only the read end is close-on-exec.
    if (pipe(fds) != 0)
        throw std::runtime_error("could not create pipe for Xvfb");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
        fmt::format("{}x{}x{}", options.width, options.height, options.depth),
        "-nolisten", "tcp", "-noreset", "+extension", "RANDR", "+extension", "XInputExtension",
        "+extension", "XTEST", "+extension", "Composite", "+extension", "MIT-SHM"
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto argv = pointers(args);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, a server that died early would never show up as end
    // of file below, and the loop would run its full 30 s.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(fmt::format("could not start Xvfb: {}", std::strerror(rc)));
    }
    std::string number;
    pollfd pfd { fds[0], POLLIN, 0 };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may come in pieces, so reading goes on until its newline. The 100 ms poll keeps
    // the deadline checked while nothing arrives.
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[32];
        auto n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, std::size_t(n));
        if (number.find('\n') != std::string::npos)
            break;
    }
    close(fds[0]);
    // "99\n" is cut to "99" here and becomes the display ":99".
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty()) {
        // No XServer owns the process yet, so it has to be ended here before the throw.
        end_server(pid);
        throw std::runtime_error("Xvfb did not report a display number");
    }
    return XServer(pid, ":" + number);
}

// Leaves -1 in the source, whose destructor would otherwise end the server that the new object now
// owns.
XServer::XServer(XServer&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_display(std::move(other.m_display))
{
}

XServer::~XServer()
{
    if (m_pid > 0)
        end_server(m_pid);
}

std::string const& shared_display()
{
    static std::optional<XServer> server;
    static std::string display = [] {
        // An empty DISPLAY counts as none and starts a private server.
        if (char const* existing = std::getenv("DISPLAY"); existing && *existing)
            return std::string(existing);
        server.emplace(XServer::start());
        return server->display();
    }();
    // Done on every call, not just the first, so a test that changed DISPLAY gets the shared one
    // back.
    setenv("DISPLAY", display.c_str(), 1);
    return display;
}

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the six X's, so afterwards `pattern` is the real path.
    std::string pattern = (fs::temp_directory_path() / "velmox-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("could not create temporary directory");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Gives back the owner's rights a test may have taken from the directory, without which its
    // entries could not be removed. Errors are dropped because a destructor must not throw.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

TempHome::TempHome()
{
    if (char const* home = std::getenv("HOME"))
        m_previous = home;
    setenv("HOME", m_dir.path().c_str(), 1);
}

TempHome::~TempHome()
{
    // Runs before m_dir is destroyed, so HOME no longer names the directory by the time it is
    // deleted. An empty m_previous means HOME was unset, which differs from set but empty.
    if (m_previous)
        setenv("HOME", m_previous->c_str(), 1);
    else
        unsetenv("HOME");
}

fs::path TempHome::support_directory() const
{
    // Only composes the path; nothing is created.
    return m_dir.path() / "Library" / "Application Support" / "Velmox";
}

ProcessResult run_process(std::vector<std::string> const& argv_strings, RunOptions const& options)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's ends out of the child: if it inherited in[1], it would
    // never see its own input end. The dup2 copies on 0, 1 and 2 do not carry the flag and
    // survive.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("could not create pipes");
    TempDir err_dir;
    auto err_file = err_dir / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.stderr_to_file)
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group numbered like its pid, so the kill of -pid
    // on timeout also reaches processes it started, and not the test itself.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    int rc = spawn_program(pid, argv_strings, options.environment, actions, attributes);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(fmt::format("could not start {}: {}", argv_strings.front(), std::strerror(rc)));
    }

    ProcessResult result;
    std::string_view pending = options.input;
    int in_fd = in[1];
    // With nothing to send, closing at once gives the child end of file instead of a read that
    // waits.
    if (pending.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
    bool timed_out = false;
    // Ends when both streams are at end of file, not when the child exits, so output still in the
    // pipes is not lost. With stderr_to_file nobody holds the write end of `err`, and its first
    // read closes it.
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        std::vector<pollfd> fds;
        if (out_open)
            fds.push_back({ out[0], POLLIN, 0 });
        if (err_open)
            fds.push_back({ err[0], POLLIN, 0 });
        if (in_fd >= 0)
            fds.push_back({ in_fd, POLLOUT, 0 });
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (auto const& fd : fds) {
            if (!fd.revents)
                continue;
            if (fd.fd == in_fd) {
                auto n = ::write(in_fd, pending.data(), pending.size());
                if (n > 0)
                    pending.remove_prefix(std::size_t(n));
                if (n <= 0 || pending.empty()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            auto n = read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                (fd.fd == out[0] ? out_open : err_open) = false;
                continue;
            }
            (fd.fd == out[0] ? result.out : result.err).append(buffer, std::size_t(n));
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out[0]);
    close(err[0]);
    // Exit code 3 gives 3; a child killed by the timeout's signal 9 gives 128 + 9 = 137.
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    if (options.stderr_to_file)
        result.err = read_file(err_file);
    // Has to follow the file read above, which replaces result.err.
    if (timed_out)
        result.err += "\n[test support: process killed after timeout]";
    return result;
}

PrivateSessionBus::PrivateSessionBus()
{
    // --fork returns once the bus listens; the daemon's pid follows its address.
    auto const started = run_process({ "dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1" });
    std::istringstream lines(started.out);
    std::string pid;
    std::getline(lines, m_address);
    std::getline(lines, pid);
    if (started.status != 0 || m_address.empty() || pid.empty())
        throw std::runtime_error("could not start a private session bus: " + started.err);
    m_pid = std::stoi(pid);
}

PrivateSessionBus::~PrivateSessionBus()
{
    // Not our child after --fork: ended by id, never waited for.
    if (m_pid > 0)
        kill(m_pid, SIGTERM);
}

void PrivateSessionBus::use_for_this_process()
{
    // Started by the first call; later calls only set the same address again.
    static PrivateSessionBus const bus;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
}

fs::path velmox_executable()
{
    return VELMOX_TEST_EXECUTABLE;
}

ProcessResult run_velmox(std::vector<std::string> const& arguments, RunOptions const& options)
{
    std::vector<std::string> argv { velmox_executable().string() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, options);
}

fs::path source_directory()
{
    return VELMOX_TEST_SOURCE_DIR;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(fs::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void write_file(fs::path const& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(content.data(), std::streamsize(content.size()));
}

void stub_notify_send(fs::path const& folder)
{
    // The redirection truncates `args` on each run, so it holds the arguments of the latest
    // notification only.
    write_file(folder / "notify-send", "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > " + (folder / "args").string() + "\n");
    // The owner's execute bit is what lets the PATH lookup pick the script.
    fs::permissions(folder / "notify-send", fs::perms::owner_all);
    char const* path = std::getenv("PATH");
    setenv("PATH", (folder.string() + ":" + (path ? path : "")).c_str(), 1);
}

}
