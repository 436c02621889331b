/*
 * Checks three steps of a cloud call with no server or system keyring: building a context from
 * preferences and stored tokens, resolving a service path against the API origin, and turning an
 * HTTP response into JSON or an error. The context tests share a fixture that puts a sign-in into
 * a memory store and hands out contexts resolved from it. The response tests need no context and
 * build their responses by hand. Expected errors are mostly compared as whole text, causes
 * included, so a change of wording fails here.
 */
#include "app/cloud/context.hpp"
#include "app/cloud/errors.hpp"
#include "app/cloud/response.hpp"
#include "app/oauth/credential.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/json/json.hpp"
#include "platform/secret_store.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox::cloud {
namespace {

using velmox_core::config::CloudPreferences;
namespace http = velmox::platform::http;

constexpr std::string_view not_configured = "Velmox Cloud is not configured; run `velmox cloud login` or the local development `cloud configure` command";
constexpr std::string_view production_only = "Velmox Cloud production sign-in is required for this build";

// A production sign-in whose token never expires, in a store in memory.
struct SignedIn {
    platform::MemorySecretStore store;
    CloudPreferences cloud { .enabled = true, .oauth_client_id = "cli" };

    SignedIn()
    {
        // The base address keeps its default here, and the "signed in" case below shows that this
        // default counts as production. The tokens are saved under the same address and client id
        // that cloud_context later looks up; a mismatch in either would leave the fixture signed
        // out.
        auto const api = oauth::validate_service_url(cloud.api_base_url).value();
        // The two empty values are the refresh token and the expiry. Without an expiry the access
        // token is used as it stands, so no test here tries a refresh.
        oauth::StoredTokens tokens { oauth::issuer(api), "cli", "6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10", "access", std::nullopt, std::nullopt };
        EXPECT_TRUE(oauth::save_stored_tokens(store, api, "cli", tokens));
    }

    CloudContext context() { return cloud_context(store, cloud).value(); }
};

TEST(CloudContext, NeedsTheCloudOnAndTheProductionSignIn)
{
    SignedIn fixture;
    auto const production = std::string(velmox_core::config::production_api_origin());
    struct Case {
        std::string_view name;
        CloudPreferences cloud;
        std::string_view error;
    };
    // An empty error means the context must be accepted. All cases read the same store, so only
    // the preferences can make the outcomes differ.
    Case const cases[] = {
        { "signed in", fixture.cloud, "" },
        { "switched off", { .enabled = false, .oauth_client_id = "cli" }, not_configured },
        { "no method", { .enabled = true }, not_configured },
        { "empty methods", { .enabled = true, .development_token = "", .oauth_client_id = "" }, not_configured },
        // The credential resolves first (the development token wins), then the production check refuses it.
        { "empty development token", { .enabled = true, .development_token = "", .oauth_client_id = "cli" }, production_only },
        { "development token", { .enabled = true, .development_token = "dev" }, production_only },
        { "trailing slash", { .enabled = true, .api_base_url = production + "/", .oauth_client_id = "cli" }, production_only },
        // Another origin selects another keyring item, and there is none.
        { "other origin", { .enabled = true, .api_base_url = "https://api.example.com", .oauth_client_id = "cli" },
            "Velmox Cloud is not signed in; run `velmox cloud login --client-id <CLIENT_ID>`" },
    };
    for (auto const& c : cases) {
        auto context = cloud_context(fixture.store, c.cloud);
        if (c.error.empty()) {
            ASSERT_TRUE(context) << c.name << ": " << context.error().full();
            EXPECT_EQ(context->credential.token, "access");
            EXPECT_EQ(api_origin(*context), production);
        } else {
            // A context that is accepted by mistake becomes the word "accepted", so the failure
            // message is readable and error() is not called on a success.
            EXPECT_EQ(context ? std::string("accepted") : context.error().full(), c.error) << c.name;
        }
    }
}

TEST(CloudContext, AllocationScopeHashesOriginAndAccountKey)
{
    SignedIn fixture;
    auto const context = fixture.context();
    // The zero byte keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
    // hash the same text. The account key is "oauth:" followed by the stored credential id, not
    // the token, so it can outlast a token change.
    auto const expected = sha256_hex(fmt::format("{}{}oauth:6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10", api_origin(context), '\0'));
    EXPECT_EQ(allocation_scope(context), expected);
    EXPECT_EQ(allocation_scope(context).size(), 64u);
}

TEST(CloudContext, ResolvesPathsOnlyInsideTheApiOrigin)
{
    SignedIn fixture;
    auto const context = fixture.context();
    auto const origin = api_origin(context);
    constexpr std::string_view invalid = "cloud service returned an invalid relative path";
    constexpr std::string_view cross = "cloud service returned a cross-origin path";
    struct Case {
        std::string_view path;
        std::string url; // the resolved address, or the error
    };
    // Dot segments are folded before the comparison, so /v1/a/../b becomes /v1/b. Two leading
    // slashes would name a host and are refused from the text alone. The tab case passes that
    // first look, but address parsing drops the tab and leaves //evil.example/x, so only comparing
    // the resolved origin catches it.
    Case const cases[] = {
        { "/v1/upload-sessions/abc/body", origin + "/v1/upload-sessions/abc/body" },
        { "/v1/plan?part=2&size=5", origin + "/v1/plan?part=2&size=5" },
        { "/v1/a/../b", origin + "/v1/b" },
        { "v1/upload-sessions", std::string(invalid) },
        { "", std::string(invalid) },
        { "//evil.example/x", std::string(invalid) },
        // A backslash counts as a slash in https addresses: this names another host.
        { "/\\evil.example/x", std::string(cross) },
        { "/\t/evil.example/x", std::string(cross) },
    };
    for (auto const& c : cases) {
        auto url = resolve_path(context, c.path);
        EXPECT_EQ(url ? oauth::url_text(*url) : url.error().full(), c.url) << c.path;
    }
}

TEST(CloudResponse, SuccessIsTwoHundredsAndTheRestAnHttpError)
{
    struct Case {
        std::uint16_t status;
        bool success;
    };
    // The pairs 199/200 and 299/300 sit on both sides of each end of the success range.
    Case const cases[] = { { 199, false }, { 200, true }, { 299, true }, { 300, false }, { 404, false } };
    for (auto const& c : cases) {
        http::Response response { c.status, {}, "{\"ok\":true}", false };
        auto value = parse_json_response(response, "load cloud features");
        EXPECT_EQ(bool(value), c.success) << c.status;
        if (!c.success) {
            EXPECT_EQ(value.error().full(), fmt::format("cloud could not load cloud features (HTTP {}): {{\"ok\":true}}", c.status));
            // The operation, status and detail can be read back out of a plain error, so callers
            // can act on the status without carrying a separate type.
            EXPECT_EQ(CloudHttpError::at_top(value.error()), (CloudHttpError { "load cloud features", c.status, "{\"ok\":true}" }));
        }
    }
    // Only a failure that is one at its top counts.
    auto wrapped = CloudHttpError { "finalize upload", 409, "x" }.error().context("could not upload");
    EXPECT_EQ(CloudHttpError::at_top(wrapped), std::nullopt);
    // The detail imitates the message's own punctuation, "): " and "(HTTP ", and the operation
    // ends in a digit. Splitting the message at the wrong mark would give another status or a
    // shortened detail.
    EXPECT_EQ(CloudHttpError::at_top(CloudHttpError { "upload direct R2 part 3", 500, "a): b (HTTP 1" }.error()),
        (CloudHttpError { "upload direct R2 part 3", 500, "a): b (HTTP 1" }));
}

TEST(CloudResponse, ReadsOneJsonValueWithinTheLimits)
{
    auto const nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string body;
        bool over_limit;
        std::string_view error; // start of the full error; empty when read
    };
    // White space after the value is allowed, any other character is not. Nesting is accepted up
    // to 128 levels. The last body is complete, valid JSON and is still refused, because the
    // over-limit flag alone decides; the limit of 10485760 bytes is 10 * 1024 * 1024.
    Case const cases[] = {
        { "{\"a\":1} \r\n\t", false, "" },
        { "{\"a\":1}x", false, "cloud returned invalid JSON while trying to load cloud features: trailing characters" },
        { "", false, "cloud returned invalid JSON while trying to load cloud features: EOF while parsing" },
        { nested(128), false, "" },
        { nested(129), false, "cloud returned invalid JSON while trying to load cloud features: recursion limit exceeded" },
        { "{\"a\":1}", true, "cloud returned invalid JSON while trying to load cloud features: answer is longer than 10485760 bytes" },
    };
    for (auto const& c : cases) {
        http::Response response { 200, {}, c.body, c.over_limit };
        auto value = parse_json_response(response, "load cloud features");
        if (c.error.empty())
            EXPECT_TRUE(value) << c.body.substr(0, 20) << ": " << value.error().full();
        else
            EXPECT_TRUE(!value && value.error().full().starts_with(c.error)) << (value ? "read" : value.error().full());
    }

    // A record reader's failure is an invalid answer too.
    http::Response response { 200, {}, "{\"shareId\":\"a\",\"shareId\":\"b\"}", false };
    // Static storage lets the lambda below use the array without capturing it.
    static constexpr std::string_view fields[] = { "shareId" };
    // The reader runs on the parsed value, and TRY leaves it early with the record's error. The
    // status is 200 and the syntax is valid, so the failure can come only from the content.
    auto record = parse_json_response(response, "revoke hosted share", [](velmox_core::json::Value const& value) -> Result<std::string> {
        auto const record = TRY(velmox_core::json::Record::read(value, { "struct RevokeShareResponse", fields }));
        return record.string("shareId");
    });
    ASSERT_FALSE(record);
    EXPECT_TRUE(record.error().full().starts_with("cloud returned invalid JSON while trying to revoke hosted share: duplicate field `shareId`")) << record.error().full();
}

TEST(CloudResponse, ErrorDetailIsCleanedAndShort)
{
    // Builds 600 letters with a line break after every fiftieth, starting after the first. If the
    // breaks counted towards the limit, ten of them would use up 20 places and only 492 letters
    // would be left instead of 512.
    std::string long_body;
    std::string first_512;
    for (int i = 0; i < 600; ++i) {
        long_body += static_cast<char>('a' + i % 26);
        if (i < 512)
            first_512 += static_cast<char>('a' + i % 26);
        if (i % 50 == 0)
            long_body += "\r\n";
    }
    struct Case {
        std::string body;
        bool over_limit;
        std::string detail;
    };
    // The bytes c2 85 are a control character in UTF-8 and go, while c2 a0, a no-break space,
    // stays. Bytes ff and fe each turn into one replacement character, and the cut-off pair e2 82
    // into a single one. Literals are split after a hex escape because a following c, d or e would
    // be read as part of it.
    Case const cases[] = {
        { "{\"error\":\"quota\"}", false, "{\"error\":\"quota\"}" },
        // Dropped control characters do not count towards the 512.
        { long_body, false, first_512 },
        { "\r\n", false, "no error detail" },
        { "", false, "no error detail" },
        { "a\tb\x7f" "c\xc2\x85" "d\xc2\xa0" "e", false, "abcd\xc2\xa0" "e" },
        { "bad \xff\xfe and \xe2\x82 cut", false, "bad \xef\xbf\xbd\xef\xbf\xbd and \xef\xbf\xbd cut" },
        { "partial body", true, "no error detail" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_detail(http::Response { 500, {}, c.body, c.over_limit }), c.detail) << c.body.substr(0, 20);
    // The limit counts characters, not bytes: the two characters kept here take three bytes.
    EXPECT_EQ(strip_control_characters("h\xc3\xa9llo", 2), "h\xc3\xa9");
}

}
}
