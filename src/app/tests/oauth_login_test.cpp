/*
 * Table-driven checks of a browser sign-in, from decoding one query value, through serving the
 * loopback redirect until it gives a code or an error, to the login and session commands on top.
 * The callback rows use a real listener and clients, so what the browser would read is checked
 * along with the returned result. The session tests run in a temporary home where files are
 * involved, and inside a keyring sandbox where a credential is stored.
 */
#include "app/cloud/session.hpp"
#include "app/oauth/callback.hpp"
#include "app/oauth/credential.hpp"
#include "app/oauth/login.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/loopback_client.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox::oauth {
namespace {

using velmox::test::answer_summary;
using velmox::test::get_request;
using velmox::test::LoopbackClient;
using velmox::test::SandboxKeyring;

TEST(OAuthQuery, FirstFormDecodedValueOfTheKey)
{
    struct Case {
        std::string_view query; // none when empty
        std::string_view key;
        // Absent and empty differ: std::nullopt means the key does not occur, "" that it occurs
        // with nothing after it, as both keys do in "&&code&state=".
        std::optional<std::string_view> value;
    };
    // A pair splits at its first "=", so a=b=c gives b=c. In the last row %FF becomes U+FFFD and
    // %41 becomes A. Its expected text is two literals because a hex escape swallows all hex
    // digits that follow, and \xBD directly before A would be read as one number.
    Case const cases[] = {
        { "code=abc&state=xyz", "state", "xyz" },
        { "state=first&state=second", "state", "first" },
        { "error_description=access+denied%21+%2B1", "error_description", "access denied! +1" },
        // The key is decoded before it is compared.
        { "st%61te=x", "state", "x" },
        { "&&code&state=", "code", "" },
        { "&&code&state=", "state", "" },
        { "a=b=c", "a", "b=c" },
        { "code=abc", "state", std::nullopt },
        { "", "state", std::nullopt },
        // Invalid UTF-8 is replaced, a stray "%" stays as it is.
        { "code=%FF%41%", "code", "\xEF\xBF\xBD" "A%" },
    };
    for (auto const& c : cases) {
        auto const url = velmox_core::config::parse_url(fmt::format("http://127.0.0.1/callback?{}", c.query)).value();
        auto const value = query_parameter(url, c.key);
        EXPECT_EQ(value ? std::optional<std::string_view>(*value) : std::nullopt, c.value) << c.query << " " << c.key;
    }
    EXPECT_EQ(query_parameter(velmox_core::config::parse_url("http://127.0.0.1/callback").value(), "code"), std::nullopt);
}

// A usable request for the callback path ends the wait, whether it brings a code or a refusal.
// Stray and unusable ones must leave it running, or an icon request could fail the sign-in before
// the redirect arrives.
TEST(OAuthCallback, FirstRequestForTheCallbackDecidesAndOthersAreAnsweredNotFound)
{
    constexpr std::string_view rejected = "OAuth state did not match; sign-in was rejected";
    struct Case {
        std::string_view name;
        std::vector<std::optional<std::string>> requests; // none: connects and sends nothing
        std::string_view result; // the code, or "error: " and the full error
        std::vector<std::string_view> answers; // of each connection, in order
    };
    // A wrong state is a final rejection even when a code came with it. When an error is present
    // the code is ignored, and a description is preferred to the bare error name. The padded row
    // has state s1 and a code, yet its 8200 extra bytes earn a 404, and the later c-4 is the
    // result.
    Case const cases[] = {
        { "success", { get_request("/callback?code=c-1&state=s1") }, "c-1", { "200 OK 241" } },
        { "method and version are not examined", { "POST /callback?state=s1&code=c-2\n" }, "c-2", { "200 OK 241" } },
        { "empty code", { get_request("/callback?state=s1&code=") }, "", { "200 OK 241" } },
        { "wrong state", { get_request("/callback?code=c&state=s2") }, rejected, { "400 Bad Request 232" } },
        { "wrong state first of two", { get_request("/callback?state=s2&code=c&state=s1") }, rejected, { "400 Bad Request 232" } },
        { "no state", { get_request("/callback?code=c") }, rejected, { "400 Bad Request 232" } },
        { "error with description", { get_request("/callback?state=s1&error=access_denied&error_description=user+said+no") },
            "authorization was rejected: user said no", { "400 Bad Request 232" } },
        { "error alone", { get_request("/callback?state=s1&error=access_denied&code=c") },
            "authorization was rejected: access_denied", { "400 Bad Request 232" } },
        { "no code", { get_request("/callback?state=s1") }, "OAuth callback did not include an authorization code", { "400 Bad Request 232" } },
        // A browser's pre-connection and its icon request come before the redirect.
        { "idle, icon, then callback", { std::nullopt, get_request("/favicon.ico"), get_request("/callback?state=s1&code=c-3") }, "c-3",
            { "", "404 Not Found 0", "200 OK 241" } },
        { "unusable requests do not end the wait",
            { "GET\r\n", "", "GET /callback?state=s1&code=\xff HTTP/1.1\r\n", "GET http://[x/ HTTP/1.1\r\n",
                get_request("/callback?code=x&state=s1&pad=" + std::string(8200, 'a')), get_request("/callback?state=s1&code=c-4") },
            "c-4", { "404 Not Found 0", "", "404 Not Found 0", "404 Not Found 0", "404 Not Found 0", "200 OK 241" } },
        { "no connection", {}, "timed out waiting for browser authorization", {} },
    };
    for (auto const& c : cases) {
        auto const listener = LoopbackListener::open().value();
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        // The clients are started first because serve_callback holds this thread until a callback
        // decides or the wait runs out. Their order matters, since answers are matched to
        // connections by index.
        for (auto const& request : c.requests)
            clients.push_back(std::make_unique<LoopbackClient>(listener.port(), request));
        auto const code = serve_callback(listener, "s1", { std::chrono::milliseconds(1500), std::chrono::milliseconds(300) });
        // Code and error are folded into one string for a single comparison. The empty-code row
        // expects "", which is a success and not the missing-code error.
        EXPECT_EQ(code ? *code : code.error().full(), c.result) << c.name;
        for (std::size_t i = 0; i < clients.size() && i < c.answers.size(); ++i) {
            // A blank expectation marks a connection whose answer is not read.
            if (c.answers[i].empty())
                continue;
            EXPECT_EQ(answer_summary(clients[i]->answer()), c.answers[i]) << c.name << " #" << i;
        }
    }
}

TEST(OAuthLogin, RefusesBadInputBeforeOpeningAnything)
{
    auto const api = velmox_core::config::production_api_origin();
    constexpr std::string_view web = "https://velmox.app";
    constexpr std::string_view client_invalid = "OAuth client ID is invalid";
    constexpr std::string_view scope_invalid = "OAuth scope is invalid";
    struct Case {
        std::string api;
        std::string client_id;
        std::vector<std::string> scopes;
        std::string_view error;
    };
    // Client IDs of 2049 bytes and scopes of 257 are too long. U+0085 is a control character that
    // takes two bytes in UTF-8, so a check for single bytes below 0x20 would miss it, and the byte
    // 0xFF never occurs in valid UTF-8. One bad scope sinks the request even beside a good one
    // such as "read".
    Case const cases[] = {
        { "http://api.example.test", "t", {}, "cloud service URL must use HTTPS with a named domain" },
        { std::string(api), "", {}, client_invalid },
        { std::string(api), std::string(2049, 'c'), {}, client_invalid },
        { std::string(api), "a\tb", {}, client_invalid },
        { std::string(api), "a\u0085b", {}, client_invalid },
        { std::string(api), "a\xff", {}, client_invalid },
        { std::string(api), "t", { "read", std::string(257, 's') }, scope_invalid },
        { std::string(api), "t", { "" }, scope_invalid },
        { std::string(api), "t", { "a\nb" }, scope_invalid },
    };
    // Accepted input would open the browser, which this test must not reach.
    for (auto const& c : cases)
        EXPECT_EQ(login(c.api, web, c.client_id, c.scopes).error().full(), c.error) << c.client_id.size();
}

TEST(CloudSession, LoginAcceptsOnlyProductionAddresses)
{
    auto const api = std::string(velmox_core::config::production_api_origin());
    constexpr std::string_view refused = "stable and beta builds sign in only to Velmox Cloud production";
    velmox::test::TempHome home;
    struct Case {
        std::string api;
        std::string_view web;
    };
    // Host names do not depend on case, yet the row in capitals is refused too: addresses are
    // compared as written, apart from trailing slashes.
    Case const cases[] = {
        { "https://api.example.test", "https://velmox.app" },
        { api, "https://example.test" },
        { api + "/v1", "https://velmox.app" },
        { "HTTPS://API.VELMOX.APP", "https://velmox.app" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(cloud::login_command(c.api, c.web, "t", {}).error().full(), refused) << c.api << " " << c.web;
    // Slashes are stripped, so production with three of them reaches the sign-in, which
    // refuses the client id.
    EXPECT_EQ(cloud::login_command(api + "///", "https://velmox.app/", "", {}).error().full(), "OAuth client ID is invalid");
    // No refused sign-in may leave preferences behind, not even the last one, which passed the
    // address check.
    EXPECT_FALSE(std::filesystem::exists(home.support_directory() / "config.json"));
}

TEST(CloudSession, StatusLinesPadTheStatusAndFollowWithTheLastError)
{
    velmox_core::library::domain::CloudUpload uploading;
    uploading.id = "u-2";
    uploading.status = "uploading";
    uploading.public_filename = "b.mp4";
    uploading.last_error = "network is unreachable";
    velmox_core::library::domain::CloudUpload ready;
    ready.id = "u-1";
    ready.status = "ready";
    ready.public_filename = "a.png";
    ready.remote_url = "https://velmox.app/s/x";

    // "uploading" has nine letters and "ready" five, so two and six spaces bring both file names
    // to the same column. Uploads keep the order given, u-2 before u-1, and a link is appended to
    // the line when there is one.
    EXPECT_EQ(cloud::write_status({ "signed in", "https://api.velmox.app", { uploading, ready } }),
        "cloud: signed in  https://api.velmox.app\n"
        "u-2  uploading  b.mp4\n"
        "  network is unreachable\n"
        "u-1  ready      a.png  https://velmox.app/s/x\n");
    EXPECT_EQ(cloud::write_status({ "disabled", "https://api.velmox.app", {} }), "cloud: disabled  https://api.velmox.app\nuploads: empty\n");
}

TEST(CloudSession, StatusStateFollowsSwitchAndStoredCredential)
{
    // A false result ends the test here, so no token is saved outside the private keyring.
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto const api = validate_service_url(velmox_core::config::production_api_origin()).value();
    // The credential belongs to the client ID "stored"; without it the last row could not pass, so
    // a failed save stops the test.
    ASSERT_TRUE(save_stored_tokens(api, "stored", { issuer(api), "stored", "6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10", "access", std::nullopt, std::nullopt }));
    struct Case {
        velmox_core::config::CloudPreferences cloud;
        std::string_view state;
    };
    // The switch outranks a credential: the first row has a matching one and still reads disabled.
    // A development token counts as signed in without a client ID. The last two rows differ only
    // in the ID, so a credential saved for one client does not serve another.
    Case const cases[] = {
        { { .enabled = false, .oauth_client_id = "stored" }, "disabled" },
        { { .enabled = true, .development_token = "dev" }, "signed in" },
        { { .enabled = true, .oauth_client_id = "other" }, "sign-in required" },
        { { .enabled = true, .oauth_client_id = "stored" }, "signed in" },
    };
    for (auto const& c : cases) {
        velmox_core::config::Preferences preferences;
        preferences.cloud = c.cloud;
        // status() takes no arguments and sees the row through the saved preferences, so the save
        // must come first.
        ASSERT_TRUE(preferences.save());
        auto const status = cloud::status().value();
        EXPECT_EQ(status.state, c.state) << c.cloud.oauth_client_id.value_or("-");
        EXPECT_EQ(status.api_base_url, velmox_core::config::production_api_origin());
    }
}

}
}
