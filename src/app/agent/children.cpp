/*
 * Runs the agent's actions as child processes and keeps the registry of them. Both routes take
 * their command from child_command and start it through spawn_registered. launch_action then hands
 * the child to a detached waiter thread and returns, while run_delegated_capture stays on the
 * calling thread, reads the child's output and turns a bad exit into an error. The registry and
 * the ended flag live in AgentState under its mutex, and an entry goes once its child has been
 * waited for. Each child leads its own process group, so a signal to the negated pid reaches the
 * whole group.
 */
#include "app/agent/children.hpp"

#include "core/text/unicode.hpp"
#include "platform/log.hpp"
#include "platform/thread_name.hpp"
#include "platform/window_list.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmox::agent {

static constexpr std::string_view log_target = "velmox::agent";

// Takes the number as an argument because posix_spawn returns its error instead of setting errno,
// and clean-up before this call may overwrite errno.
static Error system_error(std::string message, int error_number)
{
    return Error { std::move(message), { std::strerror(error_number) } };
}

// Resetting to -1 makes a second close harmless; spawn relies on this when it closes the write
// ends and then, on failure, all four ends.
static void close_descriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The source is left with -1 everywhere, so each descriptor keeps exactly one owner.
Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1))
    , output(std::exchange(other.output, -1))
    , error(std::exchange(other.error, -1))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    // Without this test a self-assignment would close the descriptors it is about to keep.
    if (this != &other) {
        close_descriptor(output);
        close_descriptor(error);
        pid = std::exchange(other.pid, -1);
        output = std::exchange(other.output, -1);
        error = std::exchange(other.error, -1);
    }
    return *this;
}

// Releases the descriptors only. The process is neither signalled nor reaped, so whoever holds the
// pid still has to wait for it.
Child::~Child()
{
    close_descriptor(output);
    close_descriptor(error);
}

ChildCommand child_command(AgentState const& state)
{
    ChildCommand command;
    command.program = state.executable;
    command.environment.insert_or_assign("VELMOX_AGENT_PID", std::to_string(::getpid()));
    return command;
}

static std::vector<std::string> child_environment(std::map<std::string, std::string> const& overrides)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view const text(*entry);
        // An inherited entry whose name is overridden is left out, so the child does not get the
        // name twice: "VELMOX_AGENT_PID=12" is cut to "VELMOX_AGENT_PID", found in the overrides
        // and dropped. An entry without '=' counts as a name in full.
        if (!overrides.contains(std::string(text.substr(0, text.find('=')))))
            entries.emplace_back(text);
    }
    for (auto const& [name, value] : overrides)
        entries.push_back(fmt::format("{}={}", name, value));
    return entries;
}

// posix_spawn with the child leading a new group, the signals this process changed back at
// their defaults and nothing blocked.
static Result<Child> spawn(ChildCommand const& command)
{
    // -1 marks an end that is not open, so close_pipes can run after either pipe2 call fails, and
    // a child with null streams gets -1 for both descriptors.
    int output_pipe[2] = { -1, -1 };
    int error_pipe[2] = { -1, -1 };
    auto close_pipes = [&] {
        for (int* fd : { &output_pipe[0], &output_pipe[1], &error_pipe[0], &error_pipe[1] })
            close_descriptor(*fd);
    };
    if (command.streams == ChildCommand::Streams::Piped) {
        // O_CLOEXEC keeps a child started meanwhile by another thread from inheriting a write end,
        // which would hold back the end of file that drain waits for.
        if (::pipe2(output_pipe, O_CLOEXEC) != 0 || ::pipe2(error_pipe, O_CLOEXEC) != 0) {
            auto const saved = errno;
            close_pipes();
            return fail(system_error("could not create pipes", saved));
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (command.streams == ChildCommand::Streams::Piped) {
        posix_spawn_file_actions_adddup2(&actions, output_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask survive exec. A child that inherited a blocked SIGTERM
    // would not react to the one from terminate_children.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD })
        sigaddset(&defaults, signal);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // Group 0 makes the child's own pid the id of its new group, which is why the registry's keys
    // can be negated for kill. The settings above take effect only through the flags below.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto const program = command.program.string();
    // posix_spawn does not write to the strings; the casts only satisfy its signature. The array
    // holds bare pointers, so the program and the arguments must stay alive until the call
    // returns.
    std::vector<char*> argv { const_cast<char*>(program.c_str()) };
    for (auto const& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    auto environment = child_environment(command.environment);
    std::vector<char*> envp;
    // The pointers are taken once the list is complete, because growing it could move the strings.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    auto const result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent holds a write end, reading the pipe never reports its end and drain would
    // not finish.
    close_descriptor(output_pipe[1]);
    close_descriptor(error_pipe[1]);
    if (result != 0) {
        close_pipes();
        return fail(system_error("could not spawn", result));
    }
    Child child;
    child.pid = pid;
    child.output = output_pipe[0];
    child.error = error_pipe[0];
    return child;
}

static void unregister(AgentState& state, pid_t pid)
{
    std::lock_guard const lock(state.mutex);
    state.children.erase(pid);
}

Result<Child> spawn_registered(AgentState& state, ChildCommand const& command, AgentAction action)
{
    // The spawn happens outside the lock, so threads that need the state are not held up while a
    // process starts.
    auto child = spawn(command);
    if (!child) {
        auto cause = std::move(child).error();
        // The spawn's own step is no news to the user; the system error is.
        return fail(Error { fmt::format("could not launch Velmox action {}", action_name(action)), std::move(cause.causes) });
    }
    {
        std::lock_guard const lock(state.mutex);
        state.children[child->pid] = action;
    }
    log::info(log_target, "started Velmox {} child process group {}", action_name(action), child->pid);
    return child;
}

std::string exit_status_text(int wait_status)
{
    // The exit code has a meaning only for a child that was not ended by a signal, so this case
    // comes first. A child that calls exit(3) gives "exit status: 3".
    if (WIFSIGNALED(wait_status)) {
        auto const signal = WTERMSIG(wait_status);
        // The abbreviation comes without its prefix, "KILL" for signal 9, and is null for a number
        // without a name, which prints as "SIG?".
        char const* abbreviation = sigabbrev_np(signal);
        return fmt::format("signal: {} (SIG{}){}", signal, abbreviation ? abbreviation : "?", WCOREDUMP(wait_status) ? " (core dumped)" : "");
    }
    return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
}

static bool succeeded(int wait_status)
{
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// Waits for the child, retrying when a signal interrupts; the errno of a failure otherwise.
static std::expected<int, int> wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(errno);
    }
    return status;
}

namespace {

// The launcher fills it, the child's waiter empties it.
struct ChildSlot {
    // The child is taken by exchanging it for none under this mutex, so either the waiter or
    // launch_action's error path gets it, not both.
    std::mutex mutex;
    std::optional<Child> child; // Guarded by mutex.
};

}

// Body of the detached waiter. It takes both pointers by value, which keeps the slot and the state
// alive after launch_action has returned.
static void reap_child(std::shared_ptr<ChildSlot> slot, std::shared_ptr<AgentState> state, pid_t pid, AgentAction action)
{
    platform::name_this_thread("velmox-child-waiter");
    std::optional<Child> child;
    {
        std::lock_guard const lock(slot->mutex);
        child = std::exchange(slot->child, std::nullopt);
    }
    // launch_action fills the slot before it starts the thread and empties it only when no thread
    // started, so an empty slot here means a broken invariant.
    if (!child) {
        log::error(log_target, "the Velmox {} child {} had no owner", action_name(action), pid);
        std::abort();
    }
    // Waits before taking the state's mutex; holding it for the child's whole life would block new
    // children, hot keys and the agent's end.
    auto const status = wait_for(pid);
    // Logged under the lock, so that the agent's end waits for a record being written.
    std::lock_guard const lock(state->mutex);
    // Comes before the test of ended and regardless of the wait's result. An entry left behind
    // would have terminate_children signal a number that may by then belong to another process.
    state->children.erase(pid);
    if (state->ended)
        return;
    if (!status)
        log::warn(log_target, "could not reap Velmox {} child {}: {}", action_name(action), pid, std::strerror(status.error()));
    else if (!succeeded(*status))
        log::warn(log_target, "Velmox {} child {} exited with {}", action_name(action), pid, exit_status_text(*status));
    else
        log::info(log_target, "Velmox {} child {} exited successfully", action_name(action), pid);
}

static std::vector<std::string> action_arguments(AgentAction action)
{
    switch (action) {
    case AgentAction::Capture:
        return { "agent-capture" };
    case AgentAction::Record:
        return { "record" };
    case AgentAction::Gallery:
        return { "edit" };
    case AgentAction::Settings:
        return { "settings" };
    case AgentAction::PermissionSettings:
        return { "permission", "--settings" };
    // launch_action refuses Quit before it asks for arguments, so the empty list below starts no
    // child from there.
    case AgentAction::Quit:
        break;
    }
    return {};
}

// The application of the window in front, when the window list names one.
static std::optional<std::string> front_application()
{
    auto const windows = platform::list_windows();
    if (!windows)
        return std::nullopt;
    // The first viewable window counts as the one in front, so the result depends on the order of
    // the list. Its application may be empty, which the caller checks.
    for (auto const& window : *windows) {
        if (window.viewable)
            return window.application;
    }
    return std::nullopt;
}

Result<> launch_action(std::shared_ptr<AgentState> const& shared_state, AgentAction action)
{
    auto& state = *shared_state;
    if (action == AgentAction::Quit)
        return fail("quit is not a child action");
    auto command = child_command(state);
    // Looked up before the spawn, so that a window of the new child cannot be the one found.
    // Without a name the variable is not overridden.
    if (auto application = front_application(); application && !application->empty())
        command.environment["VELMOX_SOURCE_APPLICATION"] = std::move(*application);
    command.arguments = action_arguments(action);
    command.streams = ChildCommand::Streams::Null;

    auto child = TRY(spawn_registered(state, command, action));
    // Copied first, because moving the child into the slot resets its pid to -1.
    auto const pid = child.pid;
    auto slot = std::make_shared<ChildSlot>();
    slot->child = std::move(child);
    try {
        // The waiter co-owns the state: the agent may end before its children.
        std::thread(reap_child, slot, shared_state, pid, action).detach();
    } catch (std::system_error const& error) {
        // With no waiter nobody would reap the child, so it is killed and reaped here before its
        // entry is removed.
        std::optional<Child> taken;
        {
            std::lock_guard const lock(slot->mutex);
            taken = std::exchange(slot->child, std::nullopt);
        }
        if (taken) {
            ::kill(pid, SIGKILL);
            (void)wait_for(pid);
        }
        unregister(state, pid);
        return fail(Error { "could not start the Velmox child waiter", { error.code().message() } });
    }
    return {};
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Milliseconds left for poll(2): -1 without a deadline, 0 once it passed.
static int poll_timeout(Deadline const& deadline)
{
    if (!deadline)
        return -1;
    // Rounded up so that a remainder of 0.4 ms polls for 1 ms; rounded down to 0 it would make
    // drain spin until the deadline.
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // The upper bound keeps the value within int. A longer wait is split by drain's loop: 90 s
    // becomes a poll of 60 s and another for the rest.
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

static bool passed(Deadline const& deadline)
{
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// Reads both pipes to their end together, so the child never blocks on a full one. False
// when the deadline came first.
static bool drain(Child& child, std::string& output, std::string& error, Deadline const& deadline)
{
    pollfd descriptors[2] = { { child.output, POLLIN, 0 }, { child.error, POLLIN, 0 } };
    std::string* targets[2] = { &output, &error };
    char buffer[65536];
    while (descriptors[0].fd >= 0 || descriptors[1].fd >= 0) {
        // Tested on each round, so a child that writes without pause cannot carry the loop past
        // the deadline.
        if (passed(deadline))
            return false;
        auto const ready = ::poll(descriptors, 2, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Reading stops with what has arrived, and true sends the caller on to wait for the
            // child under the same deadline.
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the
            // read then returns 0 and retires it.
            if (descriptors[i].fd < 0 || !descriptors[i].revents)
                continue;
            auto const got = ::read(descriptors[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // poll skips negative descriptors, and the loop ends when both are retired. Only
                // this copy changes; the Child still closes the real one.
                descriptors[i].fd = -1;
                continue;
            }
            targets[i]->append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

// The child's wait status once it ended, or none when the deadline came first.
static std::optional<std::expected<int, int>> wait_until(pid_t pid, Deadline const& deadline)
{
    using namespace std::chrono_literals;
    if (!deadline)
        return wait_for(pid);
    // waitpid takes no timeout, so the child is checked every 20 ms. The deadline is tested after
    // the check, so a child that has already ended is still reaped when the time is up.
    while (true) {
        int status = 0;
        auto const reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return status;
        if (reaped < 0 && errno != EINTR)
            return std::unexpected(errno);
        if (passed(deadline))
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// SIGTERM to the child's group, SIGKILL when it is still there 5 s later, then reaped.
static void end_group(pid_t pid)
{
    using namespace std::chrono_literals;
    ::kill(-pid, SIGTERM);
    // Any result, even a failed wait, ends the matter here. SIGKILL cannot be caught or ignored,
    // so the wait after it has no deadline.
    if (!wait_until(pid, std::chrono::steady_clock::now() + 5s)) {
        ::kill(-pid, SIGKILL);
        (void)wait_for(pid);
    }
}

// The first `limit` characters of the text.
static std::string first_characters(std::string_view text, std::size_t limit)
{
    // Advances by whole characters, so the cut never splits a multi-byte one: a limit of 2 on
    // "aéb" stops at byte 3 and gives "aé".
    std::size_t position = 0;
    for (std::size_t count = 0; count < limit && position < text.size(); ++count)
        velmox_core::text::next_scalar(text, position);
    return std::string(text.substr(0, position));
}

Result<> run_delegated_capture(AgentState& state, AgentAction action, std::vector<std::string> const& arguments,
    std::optional<std::chrono::microseconds> limit)
{
    auto command = child_command(state);
    command.arguments = arguments;
    command.environment.insert_or_assign("VELMOX_AUTOMATION_CAPTURE", std::string("1"));
    command.streams = ChildCommand::Streams::Piped;

    // Set before the spawn and shared by reading and waiting, so the limit covers the whole run
    // and not each stage.
    Deadline deadline;
    if (limit)
        deadline = std::chrono::steady_clock::now() + *limit;
    auto child = TRY(spawn_registered(state, command, action));
    std::string output;
    std::string error;
    // None means the time ran out, an inner error that waitpid failed, and an inner value is the
    // wait status.
    std::optional<std::expected<int, int>> status;
    // A child that hangs would keep its client, and every client after it, waiting.
    if (drain(child, output, error, deadline))
        status = wait_until(child.pid, deadline);
    // Reached only with a limit, since drain and wait_until do not give up without a deadline;
    // that makes reading *limit below valid.
    if (!status) {
        // The child stays registered while it is being ended, so terminate_children can still
        // reach it.
        end_group(child.pid);
        unregister(state, child.pid);
        auto const seconds = std::chrono::duration<double>(*limit).count();
        return fail(fmt::format("Velmox capture timed out after {} s", seconds));
    }
    unregister(state, child.pid);
    if (!*status)
        return fail(system_error("could not wait for Velmox capture", status->error()));
    if (succeeded(**status))
        return {};
    // The child may write any bytes, so they become valid text before the trimming and cutting by
    // character.
    auto const lossy = velmox_core::text::to_utf8_lossy(error.empty() ? output : error);
    auto const detail = first_characters(velmox_core::text::trim_white_space(lossy), 8192);
    return fail(fmt::format("Velmox capture failed ({}): {}", exit_status_text(**status), detail));
}

void end_agent_state(AgentState& state)
{
    // reap_child logs while holding this mutex, so acquiring it waits for a record in progress,
    // and later waiters see the flag.
    std::lock_guard const lock(state.mutex);
    state.ended = true;
}

void terminate_children(AgentState& state)
{
    // The ids are copied so that the lock is not held while signalling and logging. Entries stay
    // in place; reaping and removal are left to whoever waits for each child.
    std::vector<pid_t> groups;
    {
        std::lock_guard const lock(state.mutex);
        for (auto const& [pid, action] : state.children)
            groups.push_back(pid);
    }
    for (auto const group : groups) {
        if (::kill(-group, SIGTERM) != 0 && errno != ESRCH)
            log::warn(log_target, "could not terminate Velmox action process group {}: {}", group, std::strerror(errno));
    }
}

}
