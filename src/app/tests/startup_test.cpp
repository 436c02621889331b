/*
 * Runs the real executable and checks what a user would meet: exit status, output streams, log
 * file and error alert. Most of the tests use one command line that is bound to fail, and vary the
 * environment around it to see where the report goes. A fake zenity placed first on PATH leaves
 * its arguments in a file, which is how a test learns that an alert was shown and with what text.
 * The alert outlives the command, so tests that expect one poll for that file before reading it.
 */
#include "support/support.hpp"

#include <fmt/core.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmox::test {
namespace {

namespace fs = std::filesystem;

// A failing command line. It fails at rectangle parsing even once `shot` captures.
std::vector<std::string> const failing_command = { "shot", "--rect", "1,2,3" };

// A stand-in for zenity first on PATH that records its arguments, one per line, then runs
// `then` (a shell command) as the dialog's stay on screen.
class AlertStub {
public:
    // The script writes its arguments to a .tmp file and renames it, so a poll that finds the
    // arguments file finds it complete. The `then` command comes after the rename, which makes the
    // call visible while the dialog is still up.
    explicit AlertStub(std::string_view then = "")
    {
        write_file(m_bin / "zenity",
            fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n{1}\n", arguments_file().string(), then));
        fs::permissions(m_bin / "zenity", fs::perms::owner_all);
    }
    fs::path arguments_file() const { return m_dir / "alert-arguments"; }
    fs::path directory() const { return m_dir.path(); }
    std::string path_variable() const
    {
        // The caller's PATH is kept behind the stub's directory because the script itself needs
        // mv, and some `then` commands need readlink, dirname and sleep.
        char const* path = std::getenv("PATH");
        return m_bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    bool called() const { return fs::exists(arguments_file()); }
    // The alert is not waited for, so it may still be starting when the command has ended.
    bool wait_until_called() const
    {
        // 200 rounds of 50 ms give the alert about ten seconds to appear.
        for (int i = 0; i < 200 && !called(); ++i)
            ::usleep(50'000);
        return called();
    }

private:
    // Must stay declared before m_bin, whose initializer uses it.
    TempDir m_dir;
    fs::path m_bin = m_dir / "bin";
};

fs::path log_file(TempHome const& home)
{
    return home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
}

// The top message of an "Error: " report: its first line.
std::string top_message(std::string const& report)
{
    EXPECT_TRUE(report.starts_with("Error: ")) << report;
    auto line = report.substr(0, report.find('\n'));
    // Skips the seven characters of "Error: ", so "Error: bad\n\nCaused by: x" gives "bad". The
    // min keeps substr from throwing when the report is shorter than the prefix; the result is
    // then empty.
    return line.substr(std::min<std::size_t>(line.size(), 7));
}

// Options for a run whose standard error is a file rather than a terminal. The logging and
// automation variables are given no value, so that settings of the shell running the tests don't
// change the outcome.
RunOptions without_terminal(AlertStub const& stub)
{
    RunOptions options;
    options.stderr_to_file = true;
    options.environment = { { "PATH", stub.path_variable() }, { "VELMOX_AUTOMATION_CAPTURE", std::nullopt },
        { "VELMOX_LOG", std::nullopt }, { "VELMOX_LOG_STYLE", std::nullopt } };
    return options;
}

TEST(FatalError, WithoutTerminalAlertsWithTopMessageLogsAndExits1)
{
    TempHome home;
    AlertStub stub;
    auto result = run_velmox(failing_command, without_terminal(stub));

    EXPECT_EQ(result.status, 1) << result.err;
    auto message = top_message(result.err);
    EXPECT_FALSE(message.empty());
    ASSERT_TRUE(stub.wait_until_called());
    EXPECT_EQ(read_file(stub.arguments_file()), fmt::format("--error\n--no-markup\n--title\nVelmox\n--text\n{}\n", message));

    // Records go to the log file, not to standard error.
    auto log = read_file(log_file(home));
    // The start record quotes each argument and begins with the path of the executable.
    EXPECT_NE(log.find(fmt::format(R"(velmox started: ["{}", "shot", "--rect", "1,2,3"])", velmox_executable().string())),
        std::string::npos)
        << log;
    EXPECT_EQ(result.err.find("velmox started"), std::string::npos) << result.err;
}

// Permission bits alone: the mask drops the file type, so the result can be compared with 0600
// directly. A failed stat fails the test and yields 0, because the struct starts zeroed.
mode_t mode_of(fs::path const& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The log records whole command lines, so it is private; one that an earlier version left
// readable by everybody is made private by the next start.
TEST(LogFile, IsPrivateAndALogLeftReadableIsMadePrivate)
{
    for (bool const left_readable : { false, true }) {
        SCOPED_TRACE(left_readable ? "left readable" : "new");
        TempHome home;
        AlertStub stub;
        if (left_readable) {
            fs::create_directories(log_file(home).parent_path());
            write_file(log_file(home), "an earlier record\n");
            // The modes are set explicitly because those given at creation depend on the umask.
            ASSERT_EQ(::chmod(log_file(home).parent_path().c_str(), 0755), 0);
            ASSERT_EQ(::chmod(log_file(home).c_str(), 0644), 0);
        }
        auto const result = run_velmox(failing_command, without_terminal(stub));
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(stub.wait_until_called());
        EXPECT_EQ(mode_of(log_file(home)), 0600u);
        EXPECT_EQ(mode_of(log_file(home).parent_path()), 0700u);
        auto const log = read_file(log_file(home));
        // One comparison serves both passes: an existing log must keep its old record at the top,
        // so the new start appends, and a new log must not contain that record there.
        EXPECT_EQ(log.starts_with("an earlier record\n"), left_readable) << log;
        EXPECT_TRUE(log.contains("velmox started")) << log;
    }
}

// `out=$(velmox shot ... 2>/dev/null)` must return while the dialog is still up: the alert
// holds none of the caller's pipes.
TEST(FatalError, AlertStillOnScreenHoldsNoneOfTheCallersStreams)
{
    TempHome home;
    // $$ stays the pid of the script inside $(...), so readlink reports the script's own streams
    // and not the pipe of the substitution. The pid file is written last and by rename, so once it
    // exists the streams file is complete. exec lets sleep take over the same pid, which makes the
    // kill at the end hit the sleeping process.
    AlertStub stub("streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                   "printf '%s\\n' \"$streams\" > \"$(dirname \"$0\")/../streams\"\n"
                   "echo $$ > \"$(dirname \"$0\")/../pid.tmp\" && mv \"$(dirname \"$0\")/../pid.tmp\" \"$(dirname \"$0\")/../pid\"\n"
                   "exec sleep 60");
    auto options = without_terminal(stub);
    // Shorter than the dialog's 60 seconds: if the alert held a pipe of the caller, the run would
    // hit this timeout instead of ending early.
    options.timeout_seconds = 20;
    auto result = run_velmox(failing_command, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find("killed after timeout"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");

    ASSERT_TRUE(stub.wait_until_called());
    // The arguments file appears before the pid file, so the pid needs a wait of its own.
    for (int i = 0; i < 200 && !fs::exists(stub.directory() / "pid"); ++i)
        ::usleep(50'000);
    auto const pid = std::stoi(read_file(stub.directory() / "pid"));
    EXPECT_EQ(read_file(stub.directory() / "streams"), "/dev/null\n/dev/null\n/dev/null\n");
    ::kill(pid, SIGKILL);
}

TEST(FatalError, AutomationCaptureShowsNoAlertEvenWhenEmpty)
{
    TempHome home;
    AlertStub stub;
    auto options = without_terminal(stub);
    // An empty value still counts as set; the variable's presence is what suppresses the alert.
    options.environment["VELMOX_AUTOMATION_CAPTURE"] = "";
    auto result = run_velmox(failing_command, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
    EXPECT_FALSE(stub.called());
}

TEST(FatalError, AlertThatCannotStartIsLoggedAsAnError)
{
    TempHome home;
    // With an empty directory as the whole PATH, the lookup of zenity has to fail. The command
    // must still exit with 1 and leave the reason in the log.
    TempDir empty_bin;
    RunOptions options;
    options.stderr_to_file = true;
    options.environment = { { "PATH", empty_bin.path().string() }, { "VELMOX_AUTOMATION_CAPTURE", std::nullopt },
        { "VELMOX_LOG", std::nullopt } };
    auto result = run_velmox(failing_command, options);
    EXPECT_EQ(result.status, 1);
    auto log = read_file(log_file(home));
    EXPECT_NE(log.find("velmox::application: could not present fatal error alert: could not start zenity: "), std::string::npos)
        << log;
}

TEST(Logging, WithoutHomeRecordsStayOnStandardErrorAndTheFilterApplies)
{
    AlertStub stub;
    auto options = without_terminal(stub);
    options.environment["HOME"] = std::nullopt;
    auto result = run_velmox(failing_command, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("velmox::application: velmox started: ["), std::string::npos) << result.err;
    // The leading newline shows that the report starts on a line of its own, after the log
    // records.
    EXPECT_NE(result.err.find("\nError: "), std::string::npos) << result.err;
    EXPECT_TRUE(stub.wait_until_called());

    options.environment["VELMOX_LOG"] = "warn";
    result = run_velmox(failing_command, options);
    EXPECT_EQ(result.err.find("velmox started"), std::string::npos) << result.err;

    // The entry for one target overrides the general level: "warn" alone hid the start record
    // above, and this filter brings it back. "always" asks for colour although standard error is a
    // file, hence the escape sequence expected below.
    options.environment["VELMOX_LOG"] = "warn,velmox::application=info";
    options.environment["VELMOX_LOG_STYLE"] = "always";
    result = run_velmox(failing_command, options);
    EXPECT_NE(result.err.find("velmox started"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\x1b["), std::string::npos) << result.err;
}

// Runs the executable with standard error on a pseudo-terminal; returns the exit status
// and what the terminal showed.
std::pair<int, std::string> run_on_terminal(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. O_CLOEXEC keeps the originals out of the child, which gets just the copies made by
    // the dup2 actions.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    int terminal = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, terminal, 2);
    // The program name has to be inserted before the pointers below are collected, since an
    // insertion can move the strings they point into.
    arguments.insert(arguments.begin(), velmox_executable().string());
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // Once the child is running, the parent gives up its own write end of the pipe and its
    // terminal descriptor. With out[1] still open here, the read loop below would never see the
    // end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(terminal);
    EXPECT_EQ(spawned, 0);

    char buffer[4096];
    // Standard output is drained and thrown away; the end of the stream means that no process
    // holds the pipe any more.
    while (::read(out[0], buffer, sizeof buffer) > 0) { }
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string shown;
    // After the last terminal descriptor is closed, Linux still hands over the buffered text and
    // then fails the read, which ends the loop.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, std::size_t(n));
    ::close(master);
    // A child ended by a signal has no exit status and is reported as -1.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown };
}

TEST(FatalError, OnATerminalOnlyTheReportIsShown)
{
    TempHome home;
    AlertStub stub;
    // The child's environment consists of these three variables and nothing inherited.
    auto [status, shown] = run_on_terminal(failing_command,
        { "HOME=" + home.path().string(), "PATH=" + stub.path_variable(), "VELMOX_LOG=off" });
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(shown.starts_with("Error: ")) << shown;
    EXPECT_FALSE(stub.called());
    EXPECT_FALSE(fs::exists(log_file(home)));
}

TEST(CommandLine, HelpAndUsageErrorsFromTheExecutable)
{
    TempHome home;
    auto help = run_velmox({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Screenshots and screen recording for Linux\n")) << help.out;
    EXPECT_EQ(help.err, "");
    // The serial-number argument of a desktop launch is dropped before parsing.
    EXPECT_EQ(run_velmox({ "-psn_0_4711", "--help" }).out, help.out);

    auto record = run_velmox({ "help", "record" });
    EXPECT_EQ(record.status, 0);
    EXPECT_TRUE(record.out.starts_with("Record a region to MP4, and optionally to GIF\n")) << record.out;
    EXPECT_EQ(run_velmox({ "record", "--help" }).out, record.out);

    // Usage errors exit with 2 and write to standard error alone, unlike the runtime failures
    // above, which exit with 1.
    auto usage = run_velmox({ "record", "--fps", "-1" });
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_TRUE(usage.err.starts_with("error: ")) << usage.err;
    EXPECT_NE(usage.err.find("Usage: velmox record [OPTIONS]"), std::string::npos) << usage.err;

    auto cloud = run_velmox({ "cloud" });
    EXPECT_EQ(cloud.status, 2);
    EXPECT_EQ(cloud.out, "");
    EXPECT_TRUE(cloud.err.starts_with("Sign in, upload exports, and inspect Velmox Cloud\nUsage: velmox cloud")) << cloud.err;
}

}
}
