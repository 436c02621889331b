/*
 * Runs the cloud client, the OAuth code and the keyring storage against a fake service, and checks
 * both what the callers get and what reached the service. Each test first enters the sandbox, with
 * or without a private keyring, and returns at once if that yields false. Tests that need the
 * service then start it and register a handler per method and path before the call that uses it.
 * Sign-ins live either in a memory store or in the sandbox's keyring, where secret-tool and a
 * helper process can see them too. Request counts add up over a whole test, so the order of steps
 * matters to them.
 */
#include "app/cloud/context.hpp"
#include "app/cloud/errors.hpp"
#include "app/cloud/request.hpp"
#include "app/cloud/response.hpp"
#include "app/oauth/credential.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "platform/secret_store.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmox::cloud {
namespace {

using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;
using velmox::test::SandboxKeyring;
using velmox_core::config::CloudPreferences;
namespace http = velmox::platform::http;

// Fixed so that tests can tell whether a refresh keeps the id; the account key is built from it.
constexpr std::string_view credential_id = "6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10";

CloudPreferences production_cloud()
{
    return { .enabled = true, .oauth_client_id = "cli" };
}

oauth::Url production_url()
{
    return oauth::validate_service_url(velmox_core::config::production_api_origin()).value();
}

// The expiry is in Unix seconds and steers the tests: none means the token is used as it is, while
// a time that is past or close makes cloud_context refresh it first.
oauth::StoredTokens stored_tokens(std::optional<std::int64_t> expires_at)
{
    return { oauth::issuer(production_url()), "cli", std::string(credential_id), "access-1", "refresh-1", expires_at };
}

std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Matches the path alone, whatever the method or host, over all requests since the fake was
// started.
std::size_t count_requests(FakeCloud const& cloud, std::string_view path)
{
    auto const requests = cloud.requests();
    return static_cast<std::size_t>(std::ranges::count_if(requests, [&](FakeRequest const& request) { return request.path == path; }));
}

// Saved preferences that select the production sign-in, for the functions that load them.
void save_production_preferences()
{
    // An ASSERT in a helper leaves only the helper, so after a failed save the calling test still
    // runs on. Callers set up a TempHome before this.
    velmox_core::config::Preferences preferences;
    preferences.cloud = production_cloud();
    ASSERT_TRUE(preferences.save());
}

// A production sign-in kept in memory, whose token never expires.
struct MemorySignIn {
    platform::MemorySecretStore store;

    MemorySignIn() { EXPECT_TRUE(oauth::save_stored_tokens(store, production_url(), "cli", stored_tokens(std::nullopt))); }
    CloudContext context() { return cloud_context(store, production_cloud()).value(); }
};

TEST(CloudAgainstFake, SendsUserAgentBearerAndJsonBody)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::None))
        return;
    auto fake = FakeCloud::start();
    fake->on("PUT", "/v1/account/share-settings", [](FakeRequest const&) { return FakeResponse { 200, "{\"managedDomain\":\"x\"}" }; });
    MemorySignIn sign_in;
    auto context = sign_in.context();

    // The body has line breaks and indentation so that the check at the end can show it is sent
    // byte for byte, not parsed and written again.
    CloudRequest request { .method = http::Method::Put, .path = "/v1/account/share-settings", .json_body = "{\n  \"customDomain\": null\n}" };
    auto answer = send(context, operations::save_share_settings, request);
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_TRUE(parse_json_response(*answer, operations::save_share_settings.name));

    auto const requests = fake->requests();
    // Has to stop the test on a mismatch, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].host, velmox::test::fake_api_host());
    EXPECT_EQ(requests[0].header("User-Agent"), "Velmox/0.1.10");
    // The token travels from the stored sign-in through the context's credential into the header.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body, "{\n  \"customDomain\": null\n}");
}

TEST(CloudAgainstFake, FollowsRedirectsOnlyWithinTheOriginOverHttps)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::None))
        return;
    auto fake = FakeCloud::start();
    // The handler is called after this function has returned, so it keeps its own copy of the
    // location.
    auto const redirect = [](std::string location) {
        return [location](FakeRequest const&) { return FakeResponse { 302, "", std::nullopt, { { "Location", location } } }; };
    };
    // The first target differs from the API origin only in its scheme and the second only in its
    // host, so each refusal has a single cause. Both point at /v1/features, which makes a redirect
    // followed by mistake visible in the counts.
    fake->on("GET", "/v1/to-http", redirect(fmt::format("http://{}/v1/features", velmox::test::fake_api_host())));
    fake->on("GET", "/v1/to-web", redirect(fmt::format("https://{}/v1/features", velmox::test::fake_web_host)));
    fake->on("GET", "/v1/same-origin", redirect("/v1/features"));
    fake->on("GET", "/v1/loop", redirect("/v1/loop"));
    fake->on("GET", "/v1/features", [](FakeRequest const&) { return FakeResponse { 200, "{}" }; });
    MemorySignIn sign_in;
    auto context = sign_in.context();

    struct Case {
        std::string_view path;
        std::string_view error; // full; empty on success
    };
    Case const cases[] = {
        { "/v1/to-http", "could not load cloud features: redirect to a non-https address was refused" },
        { "/v1/to-web", "could not load cloud features: redirect to another origin was refused" },
        { "/v1/loop", "could not load cloud features: too many redirects" },
        { "/v1/same-origin", "" },
    };
    for (auto const& c : cases) {
        auto answer = send(context, operations::load_cloud_features, { .path = std::string(c.path) });
        EXPECT_EQ(answer ? std::string() : answer.error().full(), c.error) << c.path;
    }
    auto const requests = fake->requests();
    // A redirect to another host has to be refused before that host is contacted; an error after
    // the request would be too late for the bearer token.
    EXPECT_TRUE(std::ranges::none_of(requests, [](FakeRequest const& request) { return request.host != velmox::test::fake_api_host(); }));
    // The loop was followed ten times after its first request, then given up.
    EXPECT_EQ(count_requests(*fake, "/v1/loop"), 11u);
    // The one arrival comes from /v1/same-origin; the two refused redirects would have raised the
    // count.
    EXPECT_EQ(count_requests(*fake, "/v1/features"), 1u);
}

// A request held for a late decision: asked once, when its connection is ready; refused,
// nothing of it reaches the service.
TEST(CloudAgainstFake, RequestWaitsForItsQuestionAndRefusedNeverGoesOut)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::None))
        return;
    auto fake = FakeCloud::start();
    fake->on("GET", "/v1/features", [](FakeRequest const&) { return FakeResponse { 200, "{}" }; });
    MemorySignIn sign_in;
    auto context = sign_in.context();

    struct Case {
        bool send;
        std::string_view error; // full; empty on success
        std::size_t arrived;
    };
    // The refused case has to come first. Arrivals are counted over the whole test, so after the
    // sent case it would find 1 instead of 0.
    Case const cases[] = {
        { false, "could not load cloud features: request withdrawn before it was sent", 0 },
        { true, "", 1 },
    };
    for (auto const& c : cases) {
        int asked = 0;
        auto answer = send(context, operations::load_cloud_features, { .path = "/v1/features", .before_sending = [&] {
            ++asked;
            return c.send;
        } });
        EXPECT_EQ(answer ? std::string() : answer.error().full(), c.error) << c.send;
        // One question also means that a refusal is final: the request is not tried again with a
        // second question.
        EXPECT_EQ(asked, 1) << c.send;
        EXPECT_EQ(count_requests(*fake, "/v1/features"), c.arrived) << c.send;
    }
}

TEST(CloudAgainstFake, OverLongSuccessIsInvalidJsonAndOverLongFailureHasNoDetail)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::None))
        return;
    auto fake = FakeCloud::start();
    // Blanks between brackets are valid JSON, so only the length, 11 MiB against a limit of 10,
    // can make this answer fail.
    std::string const eleven_mib = "[" + std::string(11 * 1024 * 1024, ' ') + "]";
    fake->on("GET", "/v1/features", [&](FakeRequest const&) { return FakeResponse { 200, eleven_mib }; });
    fake->on("GET", "/v1/account/share-settings", [&](FakeRequest const&) { return FakeResponse { 503, eleven_mib }; });
    MemorySignIn sign_in;
    auto context = sign_in.context();

    // With status 200, send succeeds even though the body is too long; the fault shows only when
    // the body is parsed.
    auto features = send(context, operations::load_cloud_features, { .path = "/v1/features" });
    ASSERT_TRUE(features) << features.error().full();
    auto value = parse_json_response(*features, operations::load_cloud_features.name);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "cloud returned invalid JSON while trying to load cloud features");

    // Here send itself returns the error, because the status is no success. The over-long body is
    // not quoted, not even in part.
    auto settings = send(context, operations::load_share_settings, { .path = "/v1/account/share-settings" });
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().full(), "cloud could not load share settings (HTTP 503): no error detail");
}

TEST(CloudAgainstFake, TokenFailuresAreDescribedAsTheOAuthClientWould)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::None))
        return;
    auto fake = FakeCloud::start();
    struct Case {
        std::string_view name;
        FakeResponse answer;
        std::string_view description; // empty when the refresh succeeds
    };
    // The description and the address are added to the error code only when the server gives them.
    // The 201 answer holds a usable token but is read as an error answer, and fails because it has
    // no error field. The 302 is not followed, so its empty body counts as an empty error. The
    // "too long" body is one byte over 10 MiB. The media type is compared without regard to case
    // or parameters.
    Case const cases[] = {
        { "oauth error", { 400, R"({"error":"invalid_grant","error_description":"used","error_uri":"https://x/e"})" },
            "Server returned error response: invalid_grant: used (see https://x/e)" },
        { "bare oauth error", { 401, R"({"error":"invalid_client"})" }, "Server returned error response: invalid_client" },
        { "empty error", { 400, "" }, "Other error: server returned empty error response" },
        { "not an error", { 500, "<html>" }, "Failed to parse server response" },
        { "html", { 200, "<html>", "text/html; charset=utf-8" },
            "Other error: unexpected response Content-Type: \"text/html; charset=utf-8\", should be `application/json`" },
        { "empty body", { 200, "" }, "Other error: server returned empty response body" },
        { "no token type", { 200, R"({"access_token":"a"})" }, "Failed to parse server response" },
        // Only 200 is success.
        { "created", { 201, R"({"access_token":"a","token_type":"Bearer"})" }, "Failed to parse server response" },
        { "redirect", { 302, "", std::nullopt, { { "Location", "/oauth/token2" } } }, "Other error: server returned empty error response" },
        { "too long", { 200, std::string(10 * 1024 * 1024 + 1, ' ') }, "Request failed" },
        { "json in capitals", { 200, R"({"access_token":"a","token_type":"Bearer"})", "Application/JSON; charset=utf-8" }, "" },
    };
    for (auto const& c : cases) {
        // Registering the same method and path again replaces the handler of the previous case.
        fake->on("POST", "/oauth/token", [&](FakeRequest const&) { return c.answer; });
        // Made anew for each case, so a successful refresh cannot change the tokens that another
        // case starts from.
        auto tokens = stored_tokens(1);
        auto refreshed = oauth::refresh(production_url(), "cli", tokens);
        if (c.description.empty())
            EXPECT_TRUE(refreshed) << c.name << ": " << refreshed.error().full();
        else
            EXPECT_EQ(refreshed ? std::string("refreshed") : refreshed.error().full(), fmt::format("OAuth refresh failed; sign in again: {}", c.description)) << c.name;
    }
    // A followed redirect would have sent the refresh token on to the second address.
    EXPECT_EQ(count_requests(*fake, "/oauth/token2"), 0u);
    // This is the request of the last case. The client id travels in the form, next to the refresh
    // token.
    auto const last = fake->requests().back();
    EXPECT_EQ(last.body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=cli");
    EXPECT_EQ(last.header("Accept"), "application/json");
}

TEST(CloudKeyring, ExpiringTokenIsRefreshedOnceAndSavedUnderTheSameAccountKey)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    fake->on("POST", "/oauth/token", [](FakeRequest const&) {
        return FakeResponse { 200, R"({"access_token":"access-2","token_type":"Bearer","expires_in":3600})" };
    });
    // The token is still good for 60 seconds, yet it must be refreshed: a token this close to its
    // end could run out during the work it is fetched for.
    ASSERT_TRUE(oauth::save_stored_tokens(production_url(), "cli", stored_tokens(unix_now() + 60)));

    // Taken before the refresh to bound the saved expiry from below. If the clock reads 1000 here
    // and 1002 at the check, an answer good for 3600 seconds must be saved as 4600 to 4602.
    auto const before = unix_now();
    auto context = cloud_context(production_cloud());
    ASSERT_TRUE(context) << context.error().full();
    // The account key still holds the old credential id. Since allocation_scope hashes that key, a
    // new id on each refresh would move the user to another scope.
    EXPECT_EQ(context->credential, (oauth::CloudCredential { "access-2", fmt::format("oauth:{}", credential_id) }));
    // Read back from the keyring, since a context with the new token does not prove that the token
    // was saved.
    auto const saved = oauth::read_stored_tokens(production_url(), "cli").value().value();
    EXPECT_EQ(saved.access_token, "access-2");
    EXPECT_EQ(saved.refresh_token, "refresh-1"); // the answer had none: the old one stays
    EXPECT_EQ(saved.credential_id, credential_id);
    ASSERT_TRUE(saved.expires_at);
    EXPECT_GE(*saved.expires_at, before + 3600);
    EXPECT_LE(*saved.expires_at, unix_now() + 3600);

    // The saved token now has about an hour left, so this call finds it fresh and the count stays
    // at one.
    ASSERT_TRUE(cloud_context(production_cloud()));
    EXPECT_EQ(count_requests(*fake, "/oauth/token"), 1u);
}

TEST(CloudKeyring, TwoProcessesResolvingAtOnceSendOneRefresh)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    // Refresh tokens rotate: a used one is refused, as the real service does.
    std::mutex mutex;
    // The handler changes these two values under the mutex, as requests may be served at the same
    // time.
    std::string valid_refresh_token = "refresh-1";
    int issued = 0;
    fake->on("POST", "/oauth/token", [&](FakeRequest const& request) {
        // Slow enough that the other process is waiting by the time the answer comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Locked only after the wait, so two requests can overlap. If both processes sent
        // refresh-1, the first would rotate it and the second would get invalid_grant, which would
        // show as a failed helper.
        std::lock_guard lock(mutex);
        if (request.form_field("refresh_token") != valid_refresh_token)
            return FakeResponse { 400, R"({"error":"invalid_grant"})" };
        ++issued;
        // Access and refresh tokens carry the same number: the first refresh makes issued 1 and
        // hands out access-2 with refresh-2.
        valid_refresh_token = fmt::format("refresh-{}", issued + 1);
        return FakeResponse { 200, fmt::format(R"({{"access_token":"access-{}","token_type":"Bearer","expires_in":3600,"refresh_token":"{}"}})", issued + 1, valid_refresh_token) };
    });
    // Expired ten seconds ago, so neither process can get by with the stored access token.
    ASSERT_TRUE(oauth::save_stored_tokens(production_url(), "cli", stored_tokens(unix_now() - 10)));

    // Separate processes share no memory, so a lock inside one process would not be enough to
    // pass; they can meet only through something outside both.
    auto resolve = [] { return velmox::test::run_process({ VELMOX_CLOUD_CREDENTIAL_HELPER, "cli" }); };
    // The async policy starts both at once. A deferred run would wait for get(), and the two would
    // follow one another without ever competing.
    auto first = std::async(std::launch::async, resolve);
    auto second = std::async(std::launch::async, resolve);
    // Both must end with access-2: one from its own refresh, the other by reading what the first
    // one saved. The line break in the search text keeps a longer token such as access-20 from
    // matching.
    for (auto* run : { &first, &second }) {
        auto const result = run->get();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("TOKEN=access-2\n"), std::string::npos) << result.out;
    }
    EXPECT_EQ(count_requests(*fake, "/oauth/token"), 1u);
    // The rotated token has to be the one kept; with refresh-1 left in the keyring, the next
    // refresh would be refused.
    EXPECT_EQ(oauth::read_stored_tokens(production_url(), "cli").value()->refresh_token, "refresh-2");
}

TEST(CloudKeyring, SavedItemHoldsTheCompactJsonUnderItsAccount)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto const tokens = stored_tokens(1'800'000'000);
    // The first save has no expiry and the second has one, so the text found below shows which of
    // them survived.
    ASSERT_TRUE(oauth::save_stored_tokens(production_url(), "cli", stored_tokens(std::nullopt)));
    ASSERT_TRUE(oauth::save_stored_tokens(production_url(), "cli", tokens)); // replaces, never adds
    save_production_preferences();
    EXPECT_TRUE(credential_available().value());

    // Asks for all matches, because a search that stops at the first would hide a duplicate.
    auto const search = velmox::test::run_process({ "secret-tool", "search", "--all", "service", "app.velmox.cloud.oauth" });
    ASSERT_EQ(search.status, 0) << search.err;
    // The two streams are joined so that the checks do not depend on which one secret-tool uses
    // for attributes and which for secrets.
    auto const text = search.out + search.err;
    // Each item is listed under a heading in square brackets and the stored JSON has no bracket of
    // its own, so one bracket means one item.
    EXPECT_EQ(std::ranges::count(text, '['), 1) << text;
    EXPECT_NE(text.find(fmt::format("attribute.account = {}\n", oauth::keychain_account(production_url(), "cli"))), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("secret = {}\n", oauth::write_stored_tokens(tokens))), std::string::npos) << text;
    // Pins the stored form: the order of the fields, no spaces, and the expiry as a number. Items
    // already in users' keyrings have to stay readable, so a change here needs care.
    EXPECT_EQ(oauth::write_stored_tokens(tokens),
        fmt::format(R"({{"issuer":"{}","client_id":"cli","credential_id":"{}","access_token":"access-1","refresh_token":"refresh-1","expires_at":1800000000}})",
            velmox_core::config::production_api_origin(), credential_id));
}

// An item with the same service and account that another program (or an earlier version)
// wrote under another schema, or none, is not replaced by the keyring itself; a read could
// then return it instead of the saved one.
TEST(CloudKeyring, SavingReplacesItemsOfTheSameAccountUnderAnySchema)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto const account = oauth::keychain_account(production_url(), "cli");
    struct Case {
        std::string_view name;
        std::vector<std::string> schema; // the stale item's xdg:schema attribute, if any
    };
    Case const cases[] = {
        { "without a schema", {} },
        { "under another schema", { "xdg:schema", "org.example.Password" } },
    };
    auto const search = [] {
        auto const found = velmox::test::run_process({ "secret-tool", "search", "--all", "service", "app.velmox.cloud.oauth" });
        return found.out + found.err;
    };
    for (auto const& c : cases) {
        // Names the case in the failures below, which do not print it themselves.
        SCOPED_TRACE(c.name);
        // Fails when there is nothing to clear.
        (void)velmox::test::run_process({ "secret-tool", "clear", "service", "app.velmox.cloud.oauth" });
        // The planted item agrees with the real one in service and account and differs at most in
        // its schema. Its secret is not JSON, so it cannot pass for a saved sign-in.
        std::vector<std::string> stale { "secret-tool", "store", "--label=stale", "service", "app.velmox.cloud.oauth", "account", account };
        stale.insert(stale.end(), c.schema.begin(), c.schema.end());
        // The secret goes in through standard input, where secret-tool reads it.
        auto const planted = velmox::test::run_process(stale, { .input = "stale" });
        ASSERT_EQ(planted.status, 0) << planted.err;

        auto const tokens = stored_tokens(1'800'000'000);
        ASSERT_TRUE(oauth::save_stored_tokens(production_url(), "cli", tokens));
        auto const text = search();
        EXPECT_EQ(std::ranges::count(text, '['), 1) << text;
        EXPECT_NE(text.find(fmt::format("secret = {}\n", oauth::write_stored_tokens(tokens))), std::string::npos) << text;
        auto const read = oauth::read_stored_tokens(production_url(), "cli");
        // Two things can be absent: the read may fail, or it may succeed and find no item. The
        // message tells them apart.
        ASSERT_TRUE(read && *read) << (read ? "no item" : read.error().full());
        EXPECT_EQ((*read)->refresh_token, "refresh-1");
    }
}

TEST(CloudKeyring, SignOutKeepsTheItemUntilTheServerRevokes)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    // Atomic because the handler may run on another thread while the test changes the value
    // between sign-outs.
    std::atomic<int> status = 400;
    fake->on("POST", "/oauth/revoke", [&](FakeRequest const&) { return FakeResponse { status.load(), "" }; });
    ASSERT_TRUE(oauth::save_stored_tokens(production_url(), "cli", stored_tokens(std::nullopt)));

    // If the item were deleted after a refused revocation, the session would live on at the server
    // with no token left here to revoke it.
    auto refused = oauth::logout(production_cloud());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "could not revoke the remote Velmox Cloud session; credentials were kept: OAuth revocation returned HTTP 400 Bad Request");
    EXPECT_TRUE(oauth::has_stored_credential(production_cloud()).value());

    status = 200;
    ASSERT_TRUE(oauth::logout(production_cloud()));
    EXPECT_FALSE(oauth::has_stored_credential(production_cloud()).value());
    ASSERT_TRUE(oauth::logout(production_cloud())); // nothing left: nothing to revoke
    // One request was refused and one accepted; the third sign-out found no item and sent nothing.
    EXPECT_EQ(count_requests(*fake, "/oauth/revoke"), 2u);
    auto const last = fake->requests().back();
    EXPECT_EQ(last.header("Content-Type"), "application/x-www-form-urlencoded");
    // The refresh token is the one revoked, not the access token, and the hint tells the server
    // which kind it is.
    EXPECT_EQ(last.body, "client_id=cli&token=refresh-1&token_type_hint=refresh_token");
}

TEST(CloudNoKeyring, FailsWithoutASessionBusAndWritesNoFile)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::None))
        return;
    velmox::test::TempHome home;
    auto const tokens = stored_tokens(std::nullopt);
    auto saved = oauth::save_stored_tokens(production_url(), "cli", tokens);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "could not save Velmox Cloud credentials to the keyring");
    // Only the presence of a cause is checked, as its text comes from the platform and may vary.
    EXPECT_FALSE(saved.error().causes.empty());

    // An unreachable keyring must be reported as such. Treating it as an empty one would tell the
    // user to sign in again, which could not be saved either.
    auto read = oauth::resolve_credential(production_cloud());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "could not read Velmox Cloud credentials from the keyring");
    EXPECT_FALSE(read.error().causes.empty());
    save_production_preferences();
    // This call loads the preferences itself, so they have to be saved first for the production
    // sign-in to be selected and the keyring to be asked.
    EXPECT_EQ(credential_available().error().message, "could not inspect Velmox Cloud credential availability without reading its secret");

    for (auto const& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file())
            continue;
        // Searches for the bare token anywhere in the content, so a copy inside a larger JSON text
        // would be found too.
        EXPECT_EQ(velmox::test::read_file(entry.path()).find(tokens.access_token), std::string::npos) << entry.path();
    }
}

}
}
