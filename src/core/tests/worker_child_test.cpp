// Children started through the worker kit: outputs read while they run, and no child left
// running or unreaped.
#include "core/worker/child.hpp"
#include "platform/own_variables.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>

namespace velmox_core::worker {
namespace {

using namespace std::chrono_literals;

Child shell(std::string script, std::vector<std::pair<std::string, std::string>> environment = {})
{
    auto child = Child::spawn({ .program = "/bin/sh", .arguments = { "sh", "-c", std::move(script) }, .environment = std::move(environment) });
    if (!child)
        throw std::runtime_error(child.error().full());
    return std::move(*child);
}

bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(WorkerChild, AFirstLineArrivesWhileTheChildFloodsItsOtherOutput)
{
    // 1 MiB on standard error before the line: with only standard output read, the child
    // would block on a full pipe for good.
    auto child = shell("head -c 1048576 /dev/zero >&2; echo \"line $GREETING\"; exec sleep 300", { { "GREETING", "hello" } });
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (child.output().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        child.poll(25ms);
    EXPECT_EQ(child.output(), "line hello\n");
    EXPECT_EQ(child.errors().size(), 1048576u);
    EXPECT_FALSE(child.has_exited().value());
    child.kill(SIGKILL);
    auto const status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");
    EXPECT_TRUE(gone(child.pid()));
}

TEST(WorkerChild, RunsToItsEndWithoutWaitingForWhatItLeftBehind)
{
    // The background sleep keeps both pipes open long after the shell has ended.
    auto child = shell("echo out; echo err >&2; sleep 300 & exit 3");
    auto const status = child.run_to_end();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 3);
    EXPECT_FALSE(status->success());
    EXPECT_EQ(status->describe(), "exit status: 3");
    EXPECT_EQ(child.output(), "out\n");
    EXPECT_EQ(child.errors(), "err\n");
}

TEST(WorkerChild, ADroppedChildIsEndedAndReaped)
{
    pid_t pid = -1;
    {
        auto child = shell("exec sleep 300");
        pid = child.pid();
    }
    EXPECT_TRUE(gone(pid));
}

// What the process set for its own libraries stays with it; what the user set, or the launch
// adds, goes to the child.
TEST(WorkerChild, TakesTheUsersEnvironmentWithoutTheProcesssOwnVariables)
{
    ::setenv("VELMOX_TEST_USERS", "kept", 1);
    velmox::platform::set_own_variable("VELMOX_TEST_USERS", "replaced");
    velmox::platform::set_own_variable("VELMOX_TEST_OWN_A", "1");
    velmox::platform::set_own_variable("VELMOX_TEST_OWN", "1");
    auto child = shell("env | grep -E '^VELMOX_(TEST|OWN)_' | sort", { { "VELMOX_TEST_ADDED", "added" } });
    ASSERT_TRUE(child.run_to_end());
    EXPECT_EQ(child.output(), "VELMOX_TEST_ADDED=added\nVELMOX_TEST_USERS=kept\n");
    EXPECT_STREQ(std::getenv("VELMOX_TEST_OWN"), "1");
    for (char const* name : { "VELMOX_TEST_USERS", "VELMOX_TEST_OWN_A", "VELMOX_TEST_OWN", "VELMOX_OWN_VARIABLES" })
        ::unsetenv(name);
}

TEST(WorkerChild, StartFailuresNameTheCause)
{
    struct Case {
        ChildLaunch launch;
        std::string_view error;
    };
    Case const cases[] = {
        { { .program = "/nonexistent/velmox" }, "No such file or directory" },
        { { .program = "/bin/sh", .arguments = { "sh", std::string("a\0b", 3) } }, "argument contains a NUL byte" },
        { { .program = "/bin/sh", .environment = { { "NAME", std::string("a\0b", 3) } } }, "argument contains a NUL byte" },
    };
    for (auto const& test : cases) {
        auto const child = Child::spawn(test.launch);
        ASSERT_FALSE(child) << test.error;
        EXPECT_EQ(child.error().message, test.error);
    }
}

}
}
