#include "app/cloud/account.hpp"
#include "app/cloud/context.hpp"
#include "app/cloud/shares.hpp"
#include "app/tests/cloud_sign_in.hpp"
#include "app/oauth/credential.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace velmox::cloud {
namespace {

using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;
using velmox::test::SandboxKeyring;
using velmox_core::library::Library;
using velmox_core::library::domain::CloudUpload;

std::vector<std::uint8_t> png_bytes()
{
    std::vector<std::uint8_t> bytes { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    bytes.resize(64, 0x42);
    return bytes;
}

// A signed-in production account in the sandbox's keyring, its saved preferences, the
// library in a fresh HOME and the fake cloud.
struct SignedInLibrary {
    velmox::test::TempHome home;
    std::unique_ptr<FakeCloud> fake = FakeCloud::start();
    Library library = Library::open().value();
    std::string origin;
    std::string identity;

    SignedInLibrary()
    {
        test_account::sign_in();
        auto const context = cloud_context_from_preferences().value();
        origin = api_origin(context);
        identity = allocation_scope(context);
    }

    void set_cloud_enabled(bool enabled) { test_account::set_cloud_enabled(enabled); }

    std::string add_capture() { return library.add(png_bytes(), 1, 1).value().id; }

    // An upload that finished publishing: its export hosted under `remote_id`, its share live.
    CloudUpload hosted(std::optional<std::string> capture_id, std::string share_id, std::string remote_id, std::optional<std::string> owner = std::nullopt)
    {
        auto const bytes = png_bytes();
        auto upload = library.create_cloud_upload(capture_id, "shot.png", std::nullopt, {}, bytes, 1, 1, std::string(64, 'a')).value();
        EXPECT_TRUE(library.begin_cloud_upload_attempt(upload.id).value());
        EXPECT_TRUE(library.record_cloud_allocation(upload.id, { remote_id, "session", "upload-token", 1900000000, origin, owner.value_or(identity), share_id, "share-token", "single", "/v1/plan", "shot.png" }));
        EXPECT_TRUE(library.finish_cloud_upload(upload.id, "https://velmox.app/s/" + share_id));
        return library.cloud_upload(upload.id).value().value();
    }

    CloudUpload upload(std::string const& id) { return library.cloud_upload(id).value().value(); }

    std::size_t request_count() const { return fake->requests().size(); }
};

std::string json_pair(std::string_view id_member, std::string_view id, std::string_view value_member, std::string_view value)
{
    return fmt::format(R"({{"{}":"{}","{}":"{}"}})", id_member, id, value_member, value);
}

TEST(CloudShares, RevokeChangesTheServiceFirstAndOnlyForItsOwner)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedInLibrary fixture;
    struct Case {
        std::string_view name;
        std::string answer;
        std::string_view error; // full; empty on success
    };
    Case const cases[] = {
        { "extra member", R"({"shareId":"share-1","status":"revoked","revokedAt":"now"})", "" },
        { "array form", R"(["share-2","revoked"])", "" },
        { "capital status", R"({"shareId":"share-3","status":"REVOKED"})", "cloud service returned an invalid share revocation result" },
        { "other share", R"({"shareId":"share-1","status":"revoked"})", "cloud service returned an invalid share revocation result" },
        { "missing status", R"({"shareId":"share-5"})", "cloud returned invalid JSON while trying to revoke hosted share: missing field `status` at line 1 column 21" },
    };
    int number = 0;
    for (auto const& c : cases) {
        auto const share_id = fmt::format("share-{}", ++number);
        auto const upload = fixture.hosted(std::nullopt, share_id, fmt::format("export-{}", number));
        fixture.fake->on("POST", fmt::format("/v1/shares/{}/revoke", share_id), [&](FakeRequest const&) { return FakeResponse { 200, c.answer }; });
        auto revoked = revoke_share(share_id);
        EXPECT_EQ(revoked ? std::string() : revoked.error().full(), c.error) << c.name;
        EXPECT_EQ(fixture.upload(upload.id).revoked_at.has_value(), c.error.empty()) << c.name;
        auto const last = fixture.fake->requests().back();
        EXPECT_EQ(last.path, fmt::format("/v1/shares/{}/revoke", share_id));
        EXPECT_EQ(last.body, "{}");
        EXPECT_EQ(last.header("Authorization"), "Bearer access-1");
    }

    auto const sent = fixture.request_count();
    // Already revoked: nothing to ask, not even a sign-in.
    fixture.set_cloud_enabled(false);
    EXPECT_TRUE(revoke_share("share-1"));
    fixture.set_cloud_enabled(true);
    fixture.hosted(std::nullopt, "foreign", "export-f", std::string(64, '0'));
    EXPECT_EQ(revoke_share("foreign").error().full(), "sign in to the Velmox Cloud account that owns this share before revoking it");
    EXPECT_EQ(revoke_share("unknown").error().full(), "that share is no longer present in the local library");
    EXPECT_EQ(fixture.request_count(), sent);
}

TEST(CloudShares, IdsTravelAsOnePathSegment)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedInLibrary fixture;
    std::string const share_id = "a/../../account/share-settings";
    fixture.hosted(std::nullopt, share_id, "export-1");
    fixture.fake->on("POST", "/v1/shares/" + share_id + "/revoke", [&](FakeRequest const&) { return FakeResponse { 200, json_pair("shareId", share_id, "status", "revoked") }; });
    ASSERT_TRUE(revoke_share(share_id));
    EXPECT_EQ(fixture.fake->requests().back().raw_path, "/v1/shares/a%2F..%2F..%2Faccount%2Fshare-settings/revoke");

    for (auto const* id : { "", ".", ".." })
        EXPECT_EQ(path_segment(id).error().full(), fmt::format("invalid cloud identifier \"{}\"", id));
    EXPECT_EQ(path_segment("Ab-1._~ ?#%").value(), "Ab-1._~%20%3F%23%25");
}

TEST(CloudShares, RenameNamesTheShareAfterTheCaptureWhenTheNameIsBlank)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedInLibrary fixture;
    auto const capture = fixture.add_capture();
    ASSERT_TRUE(fixture.library.set_title(capture, "Old title"));
    fixture.hosted(capture, "share-1", "export-1");
    std::string echoed_title;
    fixture.fake->on("PUT", "/v1/shares/share-1/title", [&](FakeRequest const& request) {
        // The body is {"title": "…"} written pretty; the title goes back as written.
        constexpr std::size_t before = std::string_view("{\n  \"title\": \"").size();
        constexpr std::size_t after = std::string_view("\"\n}").size();
        auto const sent = request.body.substr(before, request.body.size() - before - after);
        return FakeResponse { 200, json_pair("shareId", "share-1", "title", echoed_title.empty() ? sent : echoed_title) };
    });

    echoed_title = "Another";
    EXPECT_EQ(rename_share("share-1", "New").error().full(), "cloud service returned an invalid share-name update result");
    ASSERT_TRUE(fixture.library.refresh());
    EXPECT_EQ(fixture.library.entry(capture)->title, "Old title");

    echoed_title.clear();
    auto const generated = fixture.library.entry(capture)->generated_display_name(velmox_core::config::Preferences {}.display_name_template);
    auto renamed = rename_share("share-1", "  ");
    ASSERT_TRUE(renamed) << renamed.error().full();
    EXPECT_EQ(*renamed, (RenamedShare { std::nullopt, generated }));
    EXPECT_EQ(fixture.fake->requests().back().body, fmt::format("{{\n  \"title\": \"{}\"\n}}", generated));
    ASSERT_TRUE(fixture.library.refresh());
    EXPECT_EQ(fixture.library.entry(capture)->title, std::nullopt);
    EXPECT_EQ(fixture.upload(fixture.library.cloud_uploads().value().front().id).title, generated);

    auto const sent = fixture.request_count();
    fixture.hosted(std::nullopt, "detached", "export-2");
    EXPECT_EQ(rename_share("detached", "x").error().full(), "that share is no longer attached to a local capture");
    ASSERT_TRUE(fixture.library.revoke_cloud_share("share-1"));
    EXPECT_EQ(rename_share("share-1", "x").error().full(), "revoked shares cannot be renamed");
    EXPECT_EQ(fixture.request_count(), sent);
}

TEST(CloudShares, DeleteSendsEachHostedExportOnceAndRetiresOnlyAfterAll)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedInLibrary fixture;
    auto const answer = [](std::string status) {
        return [status](FakeRequest const& request) {
            return FakeResponse { 200, json_pair("exportId", request.path.substr(std::string_view("/v1/exports/").size()), "status", status) };
        };
    };
    fixture.fake->on("DELETE", "/v1/exports/export-1", answer("deleted"));
    fixture.fake->on("DELETE", "/v1/exports/export-2", answer("pending"));

    auto const shared = fixture.add_capture();
    auto const first = fixture.hosted(shared, "share-1", "export-1");
    auto const second = fixture.hosted(shared, "share-2", "export-1");
    ASSERT_TRUE(delete_hosted_export(shared));
    EXPECT_EQ(fixture.request_count(), 1u);
    for (auto const& upload : { first, second }) {
        EXPECT_EQ(fixture.upload(upload.id).status, "deleted");
        EXPECT_TRUE(fixture.upload(upload.id).revoked_at.has_value());
    }

    // The first deletion succeeds, the second is refused: the library stays as it was.
    auto const two = fixture.add_capture();
    auto const kept = { fixture.hosted(two, "share-3", "export-1"), fixture.hosted(two, "share-4", "export-2") };
    EXPECT_EQ(delete_hosted_export(two).error().full(), "cloud service returned an invalid export deletion result");
    for (auto const& upload : kept)
        EXPECT_EQ(fixture.upload(upload.id), upload);

    auto const foreign = fixture.add_capture();
    fixture.hosted(foreign, "share-5", "export-1", std::string(64, '0'));
    auto const sent = fixture.request_count();
    EXPECT_EQ(delete_hosted_export(foreign).error().full(), "sign in to the Velmox Cloud account that owns this capture before deleting it");

    // Never hosted: retired locally without a sign-in.
    auto const local = fixture.add_capture();
    auto const queued = fixture.library.create_cloud_upload(local, "shot.png", std::nullopt, {}, png_bytes(), 1, 1, std::string(64, 'a')).value();
    fixture.set_cloud_enabled(false);
    ASSERT_TRUE(delete_hosted_export(local));
    EXPECT_EQ(fixture.upload(queued.id).status, "deleted");
    EXPECT_EQ(fixture.request_count(), sent);
}

TEST(CloudCommands, FeaturesAndShareSettingsPrintCompactJson)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedInLibrary fixture;
    fixture.fake->on("GET", "/v1/features", [](FakeRequest const&) { return FakeResponse { 200, "{\n  \"beta\": [true, 2.5, null],\n  \"x\": {}\n}" }; });
    fixture.fake->on("PUT", "/v1/account/share-settings", [](FakeRequest const&) {
        return FakeResponse { 200, R"({"managedDomain":"share.velmox.app","customDomain":null,"extra":1})" };
    });
    fixture.fake->on("GET", "/v1/account/share-settings", [](FakeRequest const&) {
        return FakeResponse { 200, R"(["share.velmox.app","shots.example.com",null])" };
    });
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string_view out;
        std::string_view err; // a part of standard error
    };
    Case const cases[] = {
        { { "cloud", "features" }, 0, "{\"beta\":[true,2.5,null],\"x\":{}}\n", "" },
        { { "cloud", "share-settings", "--set" }, 0, "{\"managedDomain\":\"share.velmox.app\",\"customDomain\":null,\"fallbackOrigin\":null}\n", "" },
        { { "cloud", "share-settings" }, 0, "{\"managedDomain\":\"share.velmox.app\",\"customDomain\":\"shots.example.com\",\"fallbackOrigin\":null}\n", "" },
        { { "cloud", "share-settings", "--custom-domain", "x" }, 2, "", "--set" },
    };
    for (auto const& c : cases) {
        auto const result = velmox::test::run_velmox(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments.back() << ": " << result.err;
        EXPECT_EQ(result.out, c.out) << c.arguments.back();
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    auto const requests = fixture.fake->requests();
    auto const saved = std::ranges::find_if(requests, [](FakeRequest const& request) { return request.method == "PUT"; });
    ASSERT_NE(saved, requests.end());
    EXPECT_EQ(saved->body, "{\n  \"customDomain\": null,\n  \"fallbackOrigin\": null\n}");

    fixture.set_cloud_enabled(false);
    for (auto const* command : { "features", "share-settings" }) {
        auto const result = velmox::test::run_velmox({ "cloud", command });
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_NE(result.err.find("Velmox Cloud is not configured; run `velmox cloud login` or the local development `cloud configure` command"), std::string::npos) << result.err;
    }
}

}
}
