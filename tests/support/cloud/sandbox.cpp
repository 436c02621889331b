/*
 * Runs the current test a second time, in a child process inside fresh namespaces, and prepares
 * those namespaces from within. One environment variable separates the two sides: the outer
 * process finds it unset, builds the unshare command and starts its own executable filtered to one
 * test; the child finds it set and does the set-up. That set-up goes through proxies, loopback,
 * hosts and keyring, stopping at the first failure, whose text is passed up as an optional where
 * none means success.
 */
#include "support/cloud/sandbox.hpp"

#include "support/cloud/fake_cloud.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmox::test {

static constexpr char const* sandbox_variable = "VELMOX_TEST_CLOUD_SANDBOX";

static std::string test_executable()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

static std::string current_test_name()
{
    // Null outside a running test, so enter_cloud_sandbox has to be called from within one.
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fmt::format("{}.{}", info->test_suite_name(), info->name());
}

static std::string system_error(std::string_view action)
{
    // Reads errno, so call it straight after the failing call, before anything such as close can
    // overwrite it.
    return fmt::format("{}: {}", action, std::strerror(errno));
}

// A fresh network namespace has only a loopback device, and it is down.
static std::optional<std::string> bring_loopback_up()
{
    // The socket carries no data; the interface ioctls just need one to act on.
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return system_error("could not open a socket");
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::optional<std::string> failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failure = system_error("could not read the loopback device's flags");
    } else {
        // SIOCSIFFLAGS replaces the whole set of flags, hence the read first and the added bit.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            failure = system_error("could not bring the loopback device up");
    }
    ::close(fd);
    return failure;
}

static std::optional<std::string> map_cloud_hosts()
{
    // HOME must be set. enter_cloud_sandbox points it at a temporary directory; a program started
    // through cloud_sandbox_command inherits its caller's.
    auto const hosts = std::filesystem::path(std::getenv("HOME")) / "hosts";
    write_file(hosts, fmt::format("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 {} {} {} {} {}\n", fake_api_host(), fake_web_host,
        fake_storage_host, fake_storage_domain(), fake_bucket_host()));
    // The bind mount covers /etc/hosts only in the mount namespace that unshare made; the
    // machine's own file keeps its contents.
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return system_error("could not bind-mount the sandbox's /etc/hosts");
    return std::nullopt;
}

static std::optional<std::string> unlock_keyring()
{
    RunOptions options;
    options.input = "velmox-test-keyring";
    auto const result = run_process({ "gnome-keyring-daemon", "--unlock", "--components=secrets" }, options);
    if (result.status != 0)
        return fmt::format("gnome-keyring-daemon failed (status {}): {}{}", result.status, result.out, result.err);
    return std::nullopt;
}

std::optional<std::string> set_up_cloud_sandbox(SandboxKeyring keyring)
{
    for (auto const* name : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
        ::unsetenv(name);
    if (auto failure = bring_loopback_up())
        return failure;
    if (auto failure = map_cloud_hosts())
        return failure;
    if (keyring == SandboxKeyring::Private) {
        if (auto failure = unlock_keyring())
            return failure;
    }
    return std::nullopt;
}

std::vector<std::string> cloud_sandbox_command(SandboxKeyring keyring)
{
    // Mapping the user to root in the new namespace grants the rights that the mount and the
    // loopback change need.
    std::vector<std::string> argv = { "unshare", "--map-root-user", "--mount", "--net", "--" };
    // Placed after unshare, so that the bus and the keyring daemon live inside the namespaces.
    if (keyring == SandboxKeyring::Private) {
        argv.emplace_back("dbus-run-session");
        argv.emplace_back("--");
    }
    return argv;
}

bool enter_cloud_sandbox(SandboxKeyring keyring)
{
    if (std::getenv(sandbox_variable)) {
        if (auto failure = set_up_cloud_sandbox(keyring)) {
            ADD_FAILURE() << "could not set up the cloud sandbox: " << *failure;
            return false;
        }
        return true;
    }

    auto const name = current_test_name();
    TempDir home;
    auto argv = cloud_sandbox_command(keyring);
    argv.push_back(test_executable());
    argv.push_back("--gtest_filter=" + name);

    RunOptions options;
    options.timeout_seconds = 180;
    // Without this the child would take the outer path again and start a child of its own.
    options.environment[sandbox_variable] = "1";
    options.environment["HOME"] = home.path().string();
    // Nothing of the caller's session: the bus is dbus-run-session's or none at all, and
    // GLib must find no other one (the runtime directory's "bus", an X11 autolaunch).
    options.environment["XDG_RUNTIME_DIR"] = home.path().string();
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    options.environment["DISPLAY"] = std::nullopt;
    auto const result = run_process(argv, options);
    // Status 0 alone is not enough: a filter that matches nothing, or a skipped test, also exits
    // with 0 but reports "0 tests".
    bool const passed = result.status == 0 && result.out.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "the sandboxed run of " << name << " failed (status " << result.status << ")\n"
                        << result.out << result.err;
    // False even after a pass, since the test's body has already run in the child.
    return false;
}

}
