#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <spawn.h>
#include <sys/types.h>
#include <vector>

// Helpers shared by every test: private X servers, temporary directories and HOME,
// and running the built executable.
namespace velmox::test {

// A private Xvfb started with -displayfd (never a fixed display number) and ended by
// its process id when dropped.
class XServer {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        int depth = 24;
        // Extra screens/monitors are set up by the test with xrandr when it needs them.
    };
    static XServer start(Options const& options);
    static XServer start() { return start(Options {}); }
    ~XServer();
    XServer(XServer&&) noexcept;
    XServer& operator=(XServer&&) = delete;
    XServer(XServer const&) = delete;

    std::string const& display() const { return m_display; }

private:
    XServer(pid_t pid, std::string display)
        : m_pid(pid)
        , m_display(std::move(display))
    {
    }
    pid_t m_pid = -1;
    std::string m_display;
};

// The display tests share: $DISPLAY when scripts/test provides one, otherwise a private
// Xvfb started on first use and kept until the test process exits. Also sets $DISPLAY.
std::string const& shared_display();

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Points $HOME at a fresh temporary directory for the lifetime of the object.
class TempHome {
public:
    TempHome();
    ~TempHome();
    std::filesystem::path const& path() const { return m_dir.path(); }
    std::filesystem::path support_directory() const;

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
};

// A D-Bus session bus of its own (dbus-daemon, ended by its process id when dropped), so
// that broadcasts of one test never reach another running in parallel.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(PrivateSessionBus const&) = delete;
    PrivateSessionBus& operator=(PrivateSessionBus const&) = delete;

    std::string const& address() const { return m_address; }

    // Points DBUS_SESSION_BUS_ADDRESS at a bus kept until the test process exits; call it
    // before anything in the process connects to the session bus.
    static void use_for_this_process();

private:
    std::string m_address;
    pid_t m_pid = -1;
};

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct RunOptions {
    // Variables to set (a value) or remove (nullopt) on top of the test's environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::string input;          // written to standard input, then closed
    bool stderr_to_file = false; // standard error to a file, not a pipe (non-terminal either way)
    double timeout_seconds = 60;
};

// Starts argv[0], looked up on PATH, with the test's environment changed by `environment`
// (a value sets, nullopt removes); destroys the actions and attributes. Returns
// posix_spawnp's result.
int spawn_program(pid_t& pid, std::vector<std::string> const& argv, std::map<std::string, std::optional<std::string>> const& environment,
    posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);

// Runs a program and collects its output; kills it after the timeout.
ProcessResult run_process(std::vector<std::string> const& argv, RunOptions const& options = {});

// The built executable, inside its bundle layout.
std::filesystem::path velmox_executable();
ProcessResult run_velmox(std::vector<std::string> const& arguments, RunOptions const& options = {});

std::filesystem::path source_directory();
std::string read_file(std::filesystem::path const& path);
void write_file(std::filesystem::path const& path, std::string_view content);

// Puts a `notify-send` in `folder` at the front of PATH that writes its arguments, one a
// line, to `folder`/args in place of showing a notification. The caller restores PATH.
void stub_notify_send(std::filesystem::path const& folder);

}
