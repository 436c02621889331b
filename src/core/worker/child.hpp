#pragma once

#include "platform/error.hpp"
#include "platform/file_io.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// Child processes whose two outputs a worker collects while they run. Both outputs are
// pipes read through poll as data arrives, so a child that writes more than a pipe holds
// never blocks on a parent that is waiting for something else (its first line, its end).
namespace velmox_core::worker {

struct ChildLaunch {
    std::filesystem::path program;
    // argv[0] and the rest; argv[0] is the program's path when empty.
    std::vector<std::string> arguments;
    // Added to (or replacing in) this process's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Its own process group, so that kill() reaches everything it started.
    bool own_process_group = false;
    // How much of each output is kept; the rest is read and dropped. None keeps everything.
    std::optional<std::size_t> output_limit;
};

// How a child ended, as waitpid reported it.
struct ExitStatus {
    int raw = 0;

    bool success() const;
    // The exit code when it ended by itself.
    std::optional<int> code() const;
    // "exit status: 3", "signal: 9 (SIGKILL)".
    std::string describe() const;
};

// One started child: standard input is /dev/null, both outputs are pipes, signals start at
// their defaults with none blocked (this process ignores SIGPIPE). Every descriptor of ours
// is close-on-exec, so the child holds nothing else. A child still running when its
// handle is dropped is killed and reaped: none is left behind as a zombie. One thread
// uses a handle at a time.
class Child {
public:
    // Fails with the system's text when the pipes cannot be made or the program cannot be
    // started (a missing program, a path or argument holding a NUL byte).
    static velmox::Result<Child> spawn(ChildLaunch const& launch);
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(Child const&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits at most `timeout` for output or for the child's end, then reads what is there.
    // Returns early as soon as either happens.
    void poll(std::chrono::milliseconds timeout);
    // Reads whatever is in the pipes now (at most what a full pipe holds), without waiting.
    void drain();

    // Bytes read so far from standard output and standard error, up to the output limit.
    std::string& output() { return m_outputs[0].data; }
    std::string& errors() { return m_outputs[1].data; }
    bool output_open() const { return bool(m_outputs[0].fd); }

    // Whether it has ended, without waiting and without reaping it (its process group
    // stays reserved while we may still signal it). Fails with the system's text.
    velmox::Result<bool> has_exited() const;
    // Sends the signal to the child, or to its group when it has one of its own.
    void kill(int signal) const;
    // Reaps it, waiting for its end. None when it was already reaped.
    std::optional<ExitStatus> wait();
    // Runs it to its end while collecting its outputs, then reads what it left in the pipes:
    // what it started in the background may hold them open for longer, and is not waited for.
    std::optional<ExitStatus> run_to_end();

private:
    struct Output {
        velmox::platform::UniqueFd fd;
        std::string data;
    };

    Child(pid_t pid, velmox::platform::UniqueFd output, velmox::platform::UniqueFd errors, ChildLaunch const& launch);
    void read_available(Output& output, int reads);

    pid_t m_pid = -1;
    velmox::platform::UniqueFd m_exit_fd;
    bool m_group = false;
    bool m_reaped = false;
    std::optional<std::size_t> m_limit;
    Output m_outputs[2];
};

}
