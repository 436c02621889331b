/*
 * Follows a cloud sign-in from the configured URL to the credential used for requests. A valid
 * service URL gives the issuer, and issuer and client ID together give the name of the keyring
 * item. The tokens are kept there as JSON and, when read back, must match the configured service
 * before they are used. The tests put a store in memory in place of the keyring, which can also be
 * told to fail.
 */
#include "app/oauth/credential.hpp"
#include "app/oauth/oauth_client.hpp"
#include "app/oauth/service_url.hpp"
#include "app/oauth/stored_tokens.hpp"
#include "platform/secret_store.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox::oauth {
namespace {

using velmox_core::config::CloudPreferences;

TEST(ServiceUrl, AcceptsOnlyAnHttpsNamedOriginAndSaysWhy)
{
    constexpr std::string_view named_domain = "cloud service URL must use HTTPS with a named domain";
    constexpr std::string_view origin_only = "cloud API URL must contain only a scheme, host, and optional port";
    struct Case {
        std::string_view text;
        std::string_view error; // full text; empty when accepted
    };
    Case const cases[] = {
        { "https://api.example.com", "" },
        { "https://api.example.com/", "" },
        { "https://api.example.com:8443", "" },
        { "http://api.example.com", named_domain },
        { "https://localhost", named_domain },
        { "https://LocalHost:8443", named_domain },
        { "https://cloud.LOCALHOST", named_domain },
        { "https://127.0.0.1", named_domain },
        // Every IPv4 number form reads as an address, not a name.
        { "https://0x7f.1", named_domain },
        { "https://[::1]", named_domain },
        { "https://api.example.com/v1", origin_only },
        { "https://user@api.example.com", origin_only },
        { "https://api.example.com/?a=1", origin_only },
        { "https://api.example.com/#top", origin_only },
        { "api.example.com", "cloud API URL is invalid: relative URL without a base" },
        { "https://api.example.com:99999", "cloud API URL is invalid: invalid port number" },
    };
    for (auto const& c : cases) {
        auto url = validate_service_url(c.text);
        // The message after EXPECT_TRUE is built only on failure, so error() is not asked of an
        // accepted URL.
        if (c.error.empty())
            EXPECT_TRUE(url) << c.text << ": " << url.error().full();
        else
            EXPECT_EQ(url ? std::string("accepted") : url.error().full(), c.error) << c.text;
    }
}

// The issuer is the bare origin with no slash at the end. Stored tokens are found by it, so two
// spellings of one origin must give the same text.
TEST(ServiceUrl, IssuerAndAccountNameFollowTheOrigin)
{
    auto const standard = validate_service_url("https://api.example.com/").value();
    auto const other_port = validate_service_url("https://api.example.com:8443").value();
    EXPECT_EQ(issuer(standard), "https://api.example.com");
    // 443 is the default port of HTTPS and is dropped; 8443 stays and makes another issuer.
    EXPECT_EQ(issuer(validate_service_url("https://api.example.com:443").value()), "https://api.example.com");
    EXPECT_EQ(issuer(other_port), "https://api.example.com:8443");

    // The NUL keeps ("…com", "x") apart from ("…co", "mx").
    EXPECT_EQ(keychain_account(standard, "cli"), sha256_hex(std::string("https://api.example.com\0cli", 27)));
    // The 27 above is 23 bytes of URL, the NUL and 3 bytes of "cli". Without a length the string
    // would end at the NUL and the client ID would be lost from the hash.
    EXPECT_NE(keychain_account(standard, "cli"), sha256_hex("https://api.example.comcli"));
    EXPECT_NE(keychain_account(standard, "cli"), keychain_account(other_port, "cli"));
    // The well-known digest of "abc" fixes the algorithm and the lower-case hex form, which the
    // account names depend on.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The browser page is on the web origin and the token endpoint on the API origin, each with its
// own port. The redirect address is passed on unchanged.
TEST(OAuthClient, EndpointsReplaceTheBasePath)
{
    auto const api = validate_service_url("https://api.example.com:8443/").value();
    auto const web = validate_service_url("https://example.com").value();
    auto const client = oauth_client(api, web, "cli", "http://127.0.0.1:5000/callback").value();
    EXPECT_EQ(url_text(client.authorization_endpoint), "https://example.com/authorize");
    EXPECT_EQ(url_text(client.token_endpoint), "https://api.example.com:8443/oauth/token");
    EXPECT_EQ(client.redirect_uri, "http://127.0.0.1:5000/callback");
    EXPECT_EQ(reason_phrase(400), "Bad Request");
    // A code with no standard phrase still gives a printable text.
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

TEST(StoredTokensJson, WritesCompactMembersInOrderWithNulls)
{
    StoredTokens tokens { "https://api.example.com", "cli", "0b6c1a5e-8a57-4a54-9d1e-4f4b0d8c2f10", "acc\"ess", std::nullopt, -5 };
    // Missing optional values are written as null rather than left out, and the quote in the
    // access token is escaped.
    EXPECT_EQ(write_stored_tokens(tokens),
        R"({"issuer":"https://api.example.com","client_id":"cli","credential_id":"0b6c1a5e-8a57-4a54-9d1e-4f4b0d8c2f10",)"
        R"("access_token":"acc\"ess","refresh_token":null,"expires_at":-5})");
    EXPECT_EQ(read_stored_tokens_json(write_stored_tokens(tokens)).value(), tokens);
    // The first round trip had an expiry and no refresh token; this one turns both around, so each
    // is read back once as null and once as a value.
    tokens.refresh_token = "r";
    tokens.expires_at.reset();
    EXPECT_EQ(read_stored_tokens_json(write_stored_tokens(tokens)).value(), tokens);
}

TEST(StoredTokensJson, ReadsStrictlyWhereItMatters)
{
    // The members that may not be missing, without braces, so cases can add others before or after
    // them. In the patterns "{{" and "}}" are literal braces around the "{}" placeholder.
    constexpr std::string_view required = R"("issuer":"i","client_id":"c","credential_id":"id","access_token":"a")";
    struct Case {
        std::string text;
        std::optional<StoredTokens> tokens;
        // Only the start is compared, as the full error may go on with the position in the text.
        std::string_view error; // start of the full error
    };
    // Unknown members, another order and white space at the end are accepted. Repeated or missing
    // members, wrong types and text after the object are not. The largest 64-bit expiry,
    // 9223372036854775807, is read exactly, and one more is refused rather than wrapped or
    // rounded.
    Case const cases[] = {
        // Neither refresh token nor expiry: valid, used without refresh for ever.
        { fmt::format("{{{}}}", required), StoredTokens { "i", "c", "id", "a", std::nullopt, std::nullopt }, "" },
        { fmt::format(R"({{"expires_at":9223372036854775807,"note":{{"x":[1]}},{},"refresh_token":"r"}} 
	)", required),
            StoredTokens { "i", "c", "id", "a", "r", 9223372036854775807 }, "" },
        { fmt::format(R"({{{},"expires_at":1.5}})", required), std::nullopt, "invalid type: floating point `1.5`, expected i64" },
        { fmt::format(R"({{{},"expires_at":9223372036854775808}})", required), std::nullopt, "invalid value: integer `9223372036854775808`, expected i64" },
        { fmt::format(R"({{{},"issuer":"j"}})", required), std::nullopt, "duplicate field `issuer`" },
        { R"({"issuer":"i","client_id":"c","credential_id":"id"})", std::nullopt, "missing field `access_token`" },
        { fmt::format(R"({{{},"refresh_token":7}})", required), std::nullopt, "invalid type: integer `7`, expected a string" },
        { fmt::format("{{{}}}x", required), std::nullopt, "trailing characters" },
        { fmt::format("[{}]", "\"i\""), std::nullopt, "invalid type: sequence, expected struct StoredTokens" },
    };
    for (auto const& c : cases) {
        auto tokens = read_stored_tokens_json(c.text);
        if (c.tokens) {
            ASSERT_TRUE(tokens) << c.text << ": " << tokens.error().full();
            EXPECT_EQ(*tokens, *c.tokens);
        } else {
            ASSERT_FALSE(tokens) << c.text;
            EXPECT_TRUE(tokens.error().full().starts_with(c.error)) << tokens.error().full();
        }
    }
}

TEST(Credential, RefreshesWhenAtMostSixtySecondsAreLeft)
{
    // With exactly 60 seconds left the token is refreshed, with 61 it is not; one that has already
    // expired is refreshed too.
    constexpr std::int64_t now = 1'800'000'000;
    EXPECT_TRUE(needs_refresh(now + 60, now));
    EXPECT_FALSE(needs_refresh(now + 61, now));
    EXPECT_TRUE(needs_refresh(now - 1, now));
    // Ten seconds are left here, so the answer is yes, but adding 60 to this time would overflow.
    // The comparison has to hold at the end of the range as well.
    EXPECT_TRUE(needs_refresh(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 10));
}

// A signed-in cloud section and its stored tokens, kept in a store in memory.
struct SignedIn {
    platform::MemorySecretStore store;
    CloudPreferences cloud;
    Url api;
    StoredTokens tokens;

    // The order matters: the URL is validated first and the tokens take their issuer from it, so
    // they match the configured service. They have no expiry, so a test that needs one sets it.
    // Nothing is in the store until a test saves it.
    SignedIn()
    {
        cloud.enabled = true;
        cloud.api_base_url = "https://api.example.com";
        cloud.oauth_client_id = "cli";
        api = validate_service_url(cloud.api_base_url).value();
        tokens = { issuer(api), "cli", "6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10", "access-1", "refresh-1", std::nullopt };
    }
};

TEST(Credential, ResolvesTheDevelopmentTokenOrTheStoredSignIn)
{
    SignedIn fixture;
    // A development token, even empty, wins without looking at the URL or the keyring.
    auto development = fixture.cloud;
    // An empty token that is set is not the same as none, so it still counts as the credential.
    development.development_token = "";
    development.api_base_url = "not a url";
    // From here on a question to this store gives an error, so the successes below show that it
    // was not asked.
    fixture.store.fail_with("the keyring must not be asked");
    // The second part identifies the credential by a hash of the token, so the token itself does
    // not appear in it.
    EXPECT_EQ(resolve_credential(fixture.store, development).value(), (CloudCredential { "", "development:" + sha256_hex("") }));
    EXPECT_TRUE(has_stored_credential(fixture.store, development).value());
    EXPECT_TRUE(logout(fixture.store, CloudPreferences { .development_token = "dev" }));

    // A fresh store is needed, as the fixture's own now fails.
    platform::MemorySecretStore store;
    EXPECT_FALSE(has_stored_credential(store, fixture.cloud).value());
    EXPECT_EQ(resolve_credential(store, fixture.cloud).error().full(), "Velmox Cloud is not signed in; run `velmox cloud login --client-id <CLIENT_ID>`");
    // Without a client ID there is no item to look for. Resolving reports that as an error, while
    // the plain question whether something is stored answers no.
    EXPECT_EQ(resolve_credential(store, CloudPreferences {}).error().full(), "Velmox Cloud OAuth client ID is missing");
    EXPECT_FALSE(has_stored_credential(store, CloudPreferences {}).value());

    ASSERT_TRUE(save_stored_tokens(store, fixture.api, "cli", fixture.tokens));
    EXPECT_TRUE(has_stored_credential(store, fixture.cloud).value());
    // No stored expiry: the access token is used as it is.
    EXPECT_EQ(resolve_credential(store, fixture.cloud).value(), (CloudCredential { "access-1", "oauth:6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10" }));
    // Another port is another issuer and another item.
    auto moved = fixture.cloud;
    // The tokens saved above stay in the store, but the new port changes the account name, so they
    // are not found.
    moved.api_base_url = "https://api.example.com:8443";
    EXPECT_EQ(resolve_credential(store, moved).error().message, "Velmox Cloud is not signed in; run `velmox cloud login --client-id <CLIENT_ID>`");
}

TEST(Credential, ReportsKeyringAndStoredDataFaults)
{
    SignedIn fixture;
    // Must be the same key the credential code builds, or the secrets planted below would not be
    // found and each case would report a missing sign-in.
    auto const key = platform::SecretKey { "app.velmox.cloud.oauth", "app.velmox.cloud.oauth", keychain_account(fixture.api, "cli") };
    struct Case {
        std::string secret;
        std::string_view error;
    };
    // Well-formed tokens under the right key but issued for another port: the issuer inside them
    // is checked too, not just the name of the item.
    auto mismatched = fixture.tokens;
    mismatched.issuer = "https://api.example.com:8443";
    // The first text is 14 bytes long and the missing member is noticed at its closing brace,
    // hence column 14.
    Case const cases[] = {
        { R"({"issuer":"i"})", "Velmox Cloud credentials in the keyring are invalid; sign in again: missing field `client_id` at line 1 column 14" },
        { write_stored_tokens(mismatched), "Velmox Cloud keyring credential does not match the configured service" },
    };
    for (auto const& c : cases) {
        // Each case replaces the secret of the one before, as the key is the same.
        ASSERT_TRUE(fixture.store.store(key, "label", c.secret));
        EXPECT_EQ(resolve_credential(fixture.store, fixture.cloud).error().full(), c.error);
    }

    // The same fault is reported by reading, saving and asking, each with its own opening words,
    // so the user learns which step failed and why.
    fixture.store.fail_with("Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(read_stored_tokens(fixture.store, fixture.api, "cli").error().full(), "could not read Velmox Cloud credentials from the keyring: Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(save_stored_tokens(fixture.store, fixture.api, "cli", fixture.tokens).error().full(), "could not save Velmox Cloud credentials to the keyring: Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_EQ(has_stored_credential(fixture.store, fixture.cloud).error().full(), "could not inspect Velmox Cloud credential availability without reading its secret: Cannot autolaunch D-Bus without X11 $DISPLAY");
}

TEST(Credential, ExpiringTokenWithoutRefreshTokenAsksForANewSignIn)
{
    velmox::test::TempHome home;
    SignedIn fixture;
    fixture.tokens.refresh_token.reset();
    // Long past, so a refresh is due, but there is no refresh token to do it with.
    fixture.tokens.expires_at = 1;
    ASSERT_TRUE(save_stored_tokens(fixture.store, fixture.api, "cli", fixture.tokens));
    EXPECT_EQ(resolve_credential(fixture.store, fixture.cloud).error().full(), "Velmox Cloud session expired and cannot be refreshed; run `velmox cloud login` again");
    // The failed attempt leaves the stored item as it was; it is not deleted or rewritten.
    EXPECT_EQ(fixture.store.items().begin()->second.second, write_stored_tokens(fixture.tokens));
}

TEST(Credential, SignOutWithNothingStoredSucceedsTwice)
{
    // Signing out creates a lock file in the support folder, which the temporary home keeps away
    // from the user's own.
    velmox::test::TempHome home;
    SignedIn fixture;
    EXPECT_TRUE(logout(fixture.store, fixture.cloud));
    // The second call finds the lock file already there and still nothing to delete, and must
    // succeed all the same.
    EXPECT_TRUE(logout(fixture.store, fixture.cloud));
    // The lock file is private to the user.
    auto const lock = home.support_directory() / "cloud-credential.lock";
    // The mask keeps the read, write and execute bits of user, group and others, so the check is
    // for exactly 0600.
    EXPECT_EQ(std::filesystem::status(lock).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}
}
