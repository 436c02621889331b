#pragma once

#include "support/cloud/fake_cloud.hpp"
#include "support/support.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Signing in to the fake cloud the way a user does, with `velmox cloud login` and a
// browser that follows the sign-in site's redirects at once.
namespace velmox::test {

// A field of the request's query, decoded as a form body is.
std::optional<std::string> query_field(FakeRequest const& request, std::string_view name);

// The sign-in site signs the user in at once and redirects to the callback with a code;
// the token endpoint answers with `token_answer`.
void serve_sign_in(FakeCloud& fake, std::function<FakeResponse()> token_answer);

// Access token "access-1" with a refresh token, valid for an hour.
FakeResponse tokens_answer();

// An `xdg-open` that fetches the address in the background with curl, trusting the fake's
// authority and following its redirects as a signed-in browser would; or one that runs
// the given script.
class FakeBrowser {
public:
    explicit FakeBrowser(std::string_view script = R"(curl -sS -L --cacert "$SSL_CERT_FILE" -o /dev/null "$1" >/dev/null 2>&1 &)");
    // Runs with this browser first on PATH and no embedded sign-in window.
    RunOptions options() const;
    std::filesystem::path path() const { return m_dir.path(); }

private:
    TempDir m_dir;
};

// Serves the sign-in and runs `velmox cloud login --client-id cli`; fails the test when
// the command fails.
void sign_in_with_velmox(FakeCloud& fake);

}
