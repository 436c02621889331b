/*
 * Plays the sign-in site on a FakeCloud and drives the real login command through it. The handlers
 * are registered first, then a script named xdg-open is put at the front of PATH and the command
 * runs: the script's request is redirected with a code, and the token endpoint answers the
 * exchange.
 */
#include "support/cloud/sign_in.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace velmox::test {

std::optional<std::string> query_field(FakeRequest const& request, std::string_view name)
{
    FakeRequest query;
    // The query goes in as the body of a scratch request, which reuses form_field's decoding.
    query.body = request.query;
    return query.form_field(name);
}

void serve_sign_in(FakeCloud& fake, std::function<FakeResponse()> token_answer)
{
    fake.on("GET", "/authorize", [](FakeRequest const& request) {
        auto const location = fmt::format("{}?code=code-1&state={}", query_field(request, "redirect_uri").value_or(""), query_field(request, "state").value_or(""));
        return FakeResponse { 302, "", std::nullopt, { { "Location", location } } };
    });
    fake.on("POST", "/oauth/token", [token_answer = std::move(token_answer)](FakeRequest const&) { return token_answer(); });
}

FakeResponse tokens_answer()
{
    return { 200, R"({"access_token":"access-1","token_type":"Bearer","refresh_token":"refresh-1","expires_in":3600})" };
}

FakeBrowser::FakeBrowser(std::string_view script)
{
    write_file(m_dir / "xdg-open", fmt::format("#!/bin/sh\n{}\n", script));
    std::filesystem::permissions(m_dir / "xdg-open", std::filesystem::perms::owner_all);
}

RunOptions FakeBrowser::options() const
{
    RunOptions options;
    // Only the directory's path is copied, so the FakeBrowser must outlive the run that uses these
    // options.
    options.environment["PATH"] = fmt::format("{}:{}", m_dir.path().string(), std::getenv("PATH"));
    options.environment["VELMOX_OAUTH_EMBEDDED_BROWSER"] = std::nullopt;
    return options;
}

void sign_in_with_velmox(FakeCloud& fake)
{
    serve_sign_in(fake, tokens_answer);
    FakeBrowser browser;
    auto const login = run_velmox({ "cloud", "login", "--client-id", "cli" }, browser.options());
    EXPECT_EQ(login.status, 0) << login.out << login.err;
}

}
