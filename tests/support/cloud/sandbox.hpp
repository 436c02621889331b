#pragma once

#include "support/support.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Runs a test in its own user, mount and network namespaces (unshare --map-root-user
// --mount --net): loopback only, /etc/hosts replaced by one that maps the cloud's API,
// web and storage hosts to 127.0.0.1, proxies unset, and, when asked, a private session
// bus with a freshly unlocked gnome-keyring. There a FakeCloud on port 443 answers under
// the production names, and the keyring holds nothing but what the test stores.
namespace velmox::test {

enum class SandboxKeyring {
    Private, // dbus-run-session with gnome-keyring-daemon --unlock --components=secrets
    None,    // no session bus at all
};

// In the test process: runs the current test again inside the sandbox, reports its
// failures as this test's, and returns false (the caller returns at once). Inside the
// sandbox: makes the set-up and returns true (the caller goes on with the test). A
// sandbox that cannot be made fails the test loudly with the reason.
//
//     TEST(CloudSuite, Case) {
//         if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
//             return;
//         ...
//     }
bool enter_cloud_sandbox(SandboxKeyring keyring);

// The same sandbox for a program that is no test (a benchmark): the command that runs a
// program in fresh namespaces (append the program and its arguments), and the set-up to
// make once inside, which gives the failure's reason.
std::vector<std::string> cloud_sandbox_command(SandboxKeyring keyring);
std::optional<std::string> set_up_cloud_sandbox(SandboxKeyring keyring);

}
