#pragma once

#include "app/agent/action.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Every action of the agent runs as a child process of the agent's own executable, in a
// process group of its own, so that Quit can end everything an action started.
namespace velmox::agent {

// Shared by the main thread, the child waiters and the capture worker.
struct AgentState {
    explicit AgentState(std::filesystem::path executable_path)
        : executable(std::move(executable_path))
    {
    }

    std::filesystem::path const executable;

    std::mutex mutex;
    // Every running child, by process id (which is also its group id). Guarded by mutex.
    std::map<pid_t, AgentAction> children;
    // When each hot key's last press was accepted, on the monotonic clock. Guarded by mutex.
    std::map<AgentAction, std::chrono::nanoseconds> last_press;
    // Set when the agent ends: waiters that outlive it must not log while the process
    // tears its logger down. Guarded by mutex.
    bool ended = false;
};

// A command line for the agent's executable and how its child starts.
struct ChildCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Set on top of the agent's own environment.
    std::map<std::string, std::string> environment;

    enum class Streams {
        Null,  // every standard stream on /dev/null
        Piped, // standard input on /dev/null, output and error to pipes
    };
    Streams streams = Streams::Null;
};

// A started child; its descriptors are closed when it is dropped.
struct Child {
    pid_t pid = -1;
    int output = -1; // with piped streams
    int error = -1;

    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();
};

// The executable with no arguments, VELMOX_AGENT_PID set to this process's id, leading a
// new process group of its own.
ChildCommand child_command(AgentState const& state);

// Starts the command and records it in the child registry; logs "started Velmox {action}
// child process group {pid}". Fails with "could not launch Velmox action {action}" and the
// system error. Any thread.
Result<Child> spawn_registered(AgentState& state, ChildCommand const& command, AgentAction action);

// Starts the action's child, with the front window's application as
// VELMOX_SOURCE_APPLICATION, and a detached "velmox-child-waiter" that reaps it. Fails with
// "quit is not a child action", the spawn's failure or "could not start the Velmox child
// waiter". Main thread.
Result<> launch_action(std::shared_ptr<AgentState> const& state, AgentAction action);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string exit_status_text(int wait_status);

// Runs a capture for a client of the agent (`shot` or `record` with `arguments`) and waits
// for it, draining both of its output pipes. A child still running after `limit` gets
// SIGTERM on its group, SIGKILL 5 s later, and is reaped. Fails with the spawn's failure,
// "could not wait for Velmox capture", "Velmox capture timed out after {limit} s" or
// "Velmox capture failed ({status}): {detail}", the detail being the child's standard error
// (else its output), trimmed and cut to 8192 characters. Blocks; any thread but the main one.
Result<> run_delegated_capture(AgentState& state, AgentAction action, std::vector<std::string> const& arguments,
    std::optional<std::chrono::microseconds> limit = std::nullopt);

// Marks the state ended: from now on the children's waiters stay silent. Returns once
// no waiter is logging.
void end_agent_state(AgentState& state);

// Sends SIGTERM to the group of every registered child; a group that is already gone is
// skipped silently, any other failure logged.
void terminate_children(AgentState& state);

}
