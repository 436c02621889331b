#pragma once

#include "support/support.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmox::test {

// A program running while the test acts on it: its standard input stays open (a pipe the
// test holds), its standard output is read as it comes, its standard error goes to a file.
// It runs in a process group of its own, which is killed if the test leaves it running.
class BackgroundProcess {
public:
    static BackgroundProcess start(std::vector<std::string> const& argv, RunOptions const& options = {});
    static BackgroundProcess start_velmox(std::vector<std::string> const& arguments, RunOptions const& options = {});
    ~BackgroundProcess();
    BackgroundProcess(BackgroundProcess&&) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&&) = delete;

    pid_t pid() const { return m_pid; }
    // Waits until the standard output read so far holds `text`; false after the timeout or
    // when the output ends without it.
    bool wait_for_output(std::string_view text, double timeout_seconds = 30);
    // Sends `signal` to the process itself (not its group), as kill(1) does.
    void send(int signal) const;
    // Waits for it to end, its standard input still open (killing its group after the
    // timeout), and returns what it printed with its exit status (128 + signal when killed).
    ProcessResult finish(double timeout_seconds = 60);

private:
    BackgroundProcess(pid_t pid, int input, int output, std::unique_ptr<TempDir> err_dir);
    void read_available(int timeout_ms);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_out;
    std::unique_ptr<TempDir> m_err_dir;
};

}
