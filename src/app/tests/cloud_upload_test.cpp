#include "app/cloud/upload.hpp"
#include "app/cloud/upload_session.hpp"
#include "app/delivery/delivery.hpp"
#include "app/tests/cloud_sign_in.hpp"
#include "core/json/json.hpp"
#include "core/library/library.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/cloud/upload_service.hpp"
#include "app/delivery/editor_export.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace velmox::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = velmox_core::json;
using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;
using velmox::test::part_url;
using velmox::test::plan_answer;
using velmox::test::PlanPart;
using velmox::test::SandboxKeyring;
using velmox::test::TempDir;
using velmox::test::TempHome;
using velmox_core::library::Library;
using velmox_core::library::domain::CloudUpload;
using velmox_core::library::domain::SharePolicy;

using Bytes = std::vector<std::uint8_t>;

// A PNG header of that size: signature, an IHDR chunk with the dimensions, then filler.
Bytes png(std::uint32_t width, std::uint32_t height, std::size_t size = 64)
{
    Bytes bytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    for (auto value : { width, height }) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    bytes.resize(std::max(size, bytes.size()), 0x42);
    return bytes;
}

Bytes text_bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// A movie's first box: its size, "ftyp" and a brand.
Bytes mp4(std::size_t size = 32)
{
    auto bytes = text_bytes(std::string_view("\0\0\0\x18" "ftypisom\0\0\0\0", 16));
    bytes.resize(size, 0);
    return bytes;
}

std::string error_text(auto const& result)
{
    return result ? std::string() : result.error().full();
}

json::Value parsed(std::string_view text)
{
    return json::parse(text, { .duplicates = json::Duplicates::Keep }).value();
}

TEST(CloudUploadRecords, AllocationRequestWritesEveryMemberInOrder)
{
    CloudUpload upload;
    upload.client_asset_id = "asset-1";
    upload.export_id = "export-1";
    upload.public_filename = "shot.png";
    upload.mime_type = "image/png";
    upload.bytes = 20971520;
    upload.sha256_hex = std::string(64, 'a');
    upload.width = 640;
    upload.height = 480;
    EXPECT_EQ(write_allocation_request(upload),
        "{\n  \"clientAssetId\": \"asset-1\",\n  \"clientExportId\": \"export-1\",\n  \"filename\": \"shot.png\",\n  \"title\": null,\n"
        "  \"contentType\": \"image/png\",\n  \"sizeBytes\": 20971520,\n  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
        "  \"width\": 640,\n  \"height\": 480,\n  \"expiresAt\": null,\n  \"passphraseSalt\": null,\n  \"passphraseVerifier\": null,\n"
        "  \"allowDownload\": false,\n  \"callouts\": [],\n  \"agentMetadata\": null\n}");

    upload.title = "Plan \"B\"";
    upload.share_expires_at = -5;
    upload.passphrase_salt = "salt";
    upload.passphrase_verifier = "verifier";
    upload.allow_download = true;
    upload.callouts = { { 1, "Here", 0.25, 0.5, 0.1 } };
    upload.agent_metadata = { { "# Note", { { "a1", "arrow", "Arrow", 0.1, 0.2, 0.3, 0.4 } } } };
    auto const value = parsed(write_allocation_request(upload));
    auto const& members = *value.as_object();
    std::vector<std::string> names;
    for (auto const& member : members)
        names.push_back(member.name);
    EXPECT_EQ(names, (std::vector<std::string> { "clientAssetId", "clientExportId", "filename", "title", "contentType", "sizeBytes", "sha256",
                         "width", "height", "expiresAt", "passphraseSalt", "passphraseVerifier", "allowDownload", "callouts", "agentMetadata" }));
    EXPECT_EQ(json::to_string(value),
        R"({"clientAssetId":"asset-1","clientExportId":"export-1","filename":"shot.png","title":"Plan \"B\"","contentType":"image/png",)"
        R"("sizeBytes":20971520,"sha256":")" + std::string(64, 'a') + R"(","width":640,"height":480,"expiresAt":-5,"passphraseSalt":"salt",)"
        R"("passphraseVerifier":"verifier","allowDownload":true,"callouts":[{"number":1,"text":"Here","x":0.25,"y":0.5,"radius":0.1}],)"
        R"("agentMetadata":{"markdown":"# Note","anchors":[{"id":"a1","kind":"arrow","label":"Arrow","x":0.1,"y":0.2,"width":0.3,"height":0.4}]}})");
}

TEST(CloudUploadRecords, AllocationResponseIsReadByItsRules)
{
    auto const member = [](std::string_view name, std::string_view value) { return fmt::format(R"("{}":{})", name, value); };
    std::string const required = R"("uploadSessionId":"s-1","exportId":"e-1","shareId":"sh-1","uploadUrl":"/v1/upload-sessions/s-1/body",)"
                                 R"("uploadToken":"ut","shareToken":"st","filename":"shot.png","expiresAt":1900000000)";
    struct Case {
        std::string answer;
        std::string error; // empty: read
    };
    Case const cases[] = {
        { "{" + required + "}", "" },
        { "{" + required + R"(,"extra":{"any":[null]})" + "}", "" },
        { R"(["s-1","e-1","sh-1","/v1/upload-sessions/s-1/body","r2_multipart","","ut","st","shot.png",1900000000])", "" },
        { R"(["s-1","e-1","sh-1","/v1/upload-sessions/s-1/body","","","ut","st","shot.png"])",
            "invalid length 9, expected struct AllocationResponse with 10 elements at line 1 column 78" },
        { "{" + required + "," + member("uploadMode", "null") + "}", "invalid type: null, expected a string at line 1 column 201" },
        { "{" + required + "," + member("uploadPlanUrl", "null") + "}", "invalid type: null, expected a string at line 1 column 204" },
        { "{" + required + "," + member("shareToken", R"("again")") + "}", "duplicate field `shareToken` at line 1 column 196" },
        { R"({"uploadSessionId":"s-1"})", "missing field `exportId` at line 1 column 25" },
        { "{" + std::string(required).replace(required.find("1900000000"), 10, "1.5") + "}", "invalid type: floating point `1.5`, expected i64 at line 1 column 176" },
        { "{" + std::string(required).replace(required.find("1900000000"), 10, "\"1\"") + "}", "invalid type: string \"1\", expected i64 at line 1 column 176" },
    };
    for (auto const& c : cases) {
        auto const read = read_allocation_response(parsed(c.answer));
        EXPECT_EQ(error_text(read), c.error) << c.answer;
    }
    auto const absent = read_allocation_response(parsed("{" + required + "}")).value();
    EXPECT_EQ(absent, (UploadAllocation { "s-1", "e-1", "sh-1", "/v1/upload-sessions/s-1/body", "", "", "ut", "st", "shot.png", 1900000000 }));
    EXPECT_TRUE(check_upload_path(absent));
}

TEST(CloudUploadRecords, UploadPathMustBeTheSessionsOwnBodyPath)
{
    struct Case {
        std::string session;
        std::string upload_url;
        bool matches;
    };
    Case const cases[] = {
        { "s-1", "/v1/upload-sessions/s-1/body", true },
        { "s-1", "/v1/upload-sessions/s-1/body/", false },
        { "s-1", "/v1/upload-sessions/s-2/body", false },
        // Ids that could reach another endpoint match only in their encoded form.
        { "a/../../account", "/v1/upload-sessions/a/../../account/body", false },
        { "a/../../account", "/v1/upload-sessions/a%2F..%2F..%2Faccount/body", true },
        { "x?y", "/v1/upload-sessions/x%3Fy/body", true },
        { "..", "/v1/upload-sessions/../body", false },
        { "..", "/v1/upload-sessions/%2E%2E/body", false },
    };
    for (auto const& c : cases) {
        UploadAllocation allocation;
        allocation.session_id = c.session;
        allocation.upload_url = c.upload_url;
        auto const checked = check_upload_path(allocation);
        EXPECT_EQ(error_text(checked), c.matches ? "" : "cloud service returned a mismatched upload path") << c.upload_url;
    }
}

TEST(CloudUploadRecords, PlanAndFinalizeAnswers)
{
    auto const plan = read_multipart_upload_plan(parsed(R"({"parts":[[1,5,"https://b.x/1"],{"url":"https://b.x/2","sizeBytes":6,"partNumber":2}],)"
                                                         R"("uploadSessionId":"s","uploadMode":"r2_multipart","partSizeBytes":5})"));
    ASSERT_TRUE(plan) << plan.error().full();
    EXPECT_EQ(*plan, (MultipartUploadPlan { "s", "r2_multipart", 5, { { 1, 5, "https://b.x/1" }, { 2, 6, "https://b.x/2" } } }));
    struct Case {
        std::string_view answer;
        std::string_view error;
    };
    Case const invalid[] = {
        { R"({"uploadSessionId":"s","uploadMode":"m","partSizeBytes":5,"parts":[[4294967296,5,"u"]]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 78" },
        { R"({"uploadSessionId":"s","uploadMode":"m","partSizeBytes":5,"parts":[[1,-5,"u"]]})", "invalid value: integer `-5`, expected u64 at line 1 column 72" },
    };
    for (auto const& c : invalid)
        EXPECT_EQ(error_text(read_multipart_upload_plan(parsed(c.answer))), c.error) << c.answer;

    EXPECT_EQ(read_finalize_response(parsed(R"({"url":""})")).value(), "");
    EXPECT_EQ(write_complete_multipart_request({ { 1, "\"e1\"" }, { 2, "W/\"e2\"" } }),
        "{\n  \"parts\": [\n    {\n      \"partNumber\": 1,\n      \"etag\": \"\\\"e1\\\"\"\n    },\n    {\n      \"partNumber\": 2,\n      \"etag\": \"W/\\\"e2\\\"\"\n    }\n  ]\n}");
    EXPECT_EQ(write_finalize_request("st"), "{\n  \"shareToken\": \"st\"\n}");
}

TEST(CloudUploadMedia, BytesDecideTheMediaType)
{
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::optional<ExportDimensions> dimensions;
        std::optional<ManagedMedia> media;
        std::string_view error;
    };
    auto const gif = [](std::string_view version) {
        auto bytes = text_bytes(version);
        for (std::uint8_t b : { 0x40, 0x01, 0xF0, 0x00, 0, 0 })
            bytes.push_back(b);
        return bytes;
    };
    auto short_png = png(640, 480);
    short_png.resize(23);
    std::string_view const unsupported = "managed sharing accepts PNG, GIF, or MP4 files only";
    Case const cases[] = {
        { "png", png(640, 480, 24), std::nullopt, ManagedMedia { "image/png", "png", 640, 480 }, "" },
        { "png of width 0", png(0, 480, 24), std::nullopt, std::nullopt, "managed media has invalid dimensions" },
        // Fewer than 24 bytes are never taken for a PNG.
        { "png of 23 bytes", short_png, std::nullopt, std::nullopt, unsupported },
        { "gif 89a", gif("GIF89a"), std::nullopt, ManagedMedia { "image/gif", "gif", 320, 240 }, "" },
        { "gif 87a", gif("GIF87a"), std::nullopt, ManagedMedia { "image/gif", "gif", 320, 240 }, "" },
        { "gif 88a", gif("GIF88a"), std::nullopt, std::nullopt, unsupported },
        { "mp4 without dimensions", mp4(), std::nullopt, std::nullopt, "managed MP4 needs export dimensions" },
        { "mp4 with dimensions", mp4(), ExportDimensions { 1920, 1080 }, ManagedMedia { "video/mp4", "mp4", 1920, 1080 }, "" },
        { "mp4 with a zero height", mp4(), ExportDimensions { 1920, 0 }, std::nullopt, "managed media has invalid dimensions" },
        { "mp4 of 15 bytes", mp4(15), ExportDimensions { 1, 1 }, std::nullopt, unsupported },
        { "9 bytes", text_bytes("GIF89a\x01\x01\x01"), std::nullopt, std::nullopt, unsupported },
        { "jpeg", text_bytes("\xFF\xD8\xFF\xE0 JFIF header"), std::nullopt, std::nullopt, unsupported },
    };
    for (auto const& c : cases) {
        auto const media = detect_media(c.bytes, c.dimensions);
        EXPECT_EQ(error_text(media), c.error) << c.name;
        if (c.media && media) {
            EXPECT_EQ(*media, *c.media) << c.name;
        }
    }
    EXPECT_EQ(invalid_export_error({ "managed media has invalid dimensions", {} }).full(), "upload export is invalid: managed media has invalid dimensions");
}

// Without a cloud configuration an accepted file gets as far as the context, so the
// checks of the file itself show in which message comes back.
TEST(CloudUploadMedia, FilesAreCheckedBeforeAnythingIsStored)
{
    TempHome home;
    TempDir folder;
    std::string_view const accepted = "Velmox Cloud is not configured; run `velmox cloud login` or the local development `cloud configure` command";
    auto const write = [&](std::string const& name, Bytes const& bytes) {
        auto const path = folder / name;
        velmox::test::write_file(path, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
        return path;
    };
    struct Case {
        fs::path path;
        std::optional<ExportDimensions> dimensions;
        std::string error;
    };
    auto const limit = static_cast<std::size_t>(max_managed_upload_bytes);
    Case const cases[] = {
        { write("shot.png", png(640, 480)), std::nullopt, std::string(accepted) },
        { write("Shot.PnG", png(640, 480)), std::nullopt, std::string(accepted) },
        { write("exactly.png", png(640, 480, limit)), std::nullopt, std::string(accepted) },
        { write("over.png", png(640, 480, limit + 1)), std::nullopt, "media exceeds the current 20 MiB cloud limit" },
        { write("png.gif", png(640, 480)), std::nullopt, "managed upload filename does not match its encoded media type" },
        { write("shot", png(640, 480)), std::nullopt, "managed upload filename does not match its encoded media type" },
        { write("movie.mp4", mp4()), std::nullopt, "managed MP4 needs export dimensions" },
        { folder / "movie.mp4", ExportDimensions { 1920, 1080 }, std::string(accepted) },
        { write("shot\xff.png", png(640, 480)), std::nullopt, "cloud upload path needs a UTF-8 filename" },
        { folder / "missing.png", std::nullopt, fmt::format("could not inspect {}: No such file or directory", (folder / "missing.png").string()) },
        // A path ending in ".." names a directory, which cannot be read as an export.
        { folder / "sub" / "..", std::nullopt, fmt::format("could not read managed export {}: Is a directory", (folder / "sub" / "..").string()) },
    };
    fs::create_directory(folder / "sub");
    for (auto const& c : cases)
        EXPECT_EQ(error_text(upload_file(c.path, std::nullopt, c.dimensions, {})), c.error) << c.path;
    EXPECT_EQ(error_text(upload_export(std::nullopt, "big.png", png(1, 1, limit + 1), std::nullopt, {})), "media exceeds the current 20 MiB cloud limit");
    EXPECT_TRUE(Library::open().value().cloud_uploads().value().empty());
}

struct SignedIn {
    TempHome home;
    std::unique_ptr<FakeCloud> fake = FakeCloud::start();

    SignedIn() { test_account::sign_in(); }

    CloudUpload upload(std::string_view id) { return Library::open().value().cloud_upload(id).value().value(); }
    // The one upload this fixture made last.
    CloudUpload last_upload() { return Library::open().value().cloud_uploads().value().front(); }
};

std::string sha256_of(Bytes const& bytes)
{
    return sha256_hex(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

TEST(CloudManagedUpload, SingleBodyWithTheSessionTokenThenFinalizeWithTheAccounts)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    auto const capture = Library::open().value().add(png(640, 480), 640, 480).value();
    auto const bytes = png(640, 480, 300);
    for (int body_status : { 200, 409 }) {
        auto const session = fmt::format("single-{}", body_status);
        velmox::test::serve_upload_session(*fixture.fake, { .id = session, .body_status = body_status });
        auto const before = fixture.fake->requests().size();
        auto const uploaded = upload_export(capture.id, "shot.png", bytes, std::nullopt, {});
        ASSERT_TRUE(uploaded) << uploaded.error().full();
        EXPECT_EQ(uploaded->share_url, "https://velmox.app/s/" + session);

        auto const requests = fixture.fake->requests();
        ASSERT_EQ(requests.size(), before + 3);
        auto const& allocation = requests[before];
        EXPECT_EQ(allocation.path, "/v1/upload-sessions");
        EXPECT_EQ(allocation.header("Authorization"), "Bearer access-1");
        EXPECT_EQ(allocation.header("Content-Type"), "application/json; charset=utf-8");
        auto const record = fixture.upload(uploaded->upload_id);
        EXPECT_EQ(allocation.body, write_allocation_request(record));
        auto const sent = parsed(allocation.body);
        EXPECT_EQ(*sent.as_object()->find("title")->as_string(), capture.generated_display_name(velmox_core::config::Preferences {}.display_name_template));
        for (auto const* absent : { "expiresAt", "passphraseSalt", "passphraseVerifier", "agentMetadata" })
            EXPECT_TRUE(sent.as_object()->find(absent)->is_null()) << absent;

        auto const& body = requests[before + 1];
        EXPECT_EQ(body.method, "PUT");
        EXPECT_EQ(body.path, "/v1/upload-sessions/" + session + "/body");
        EXPECT_EQ(body.header("Authorization"), "Bearer upload-token-" + session);
        EXPECT_EQ(body.header("Content-Type"), "image/png");
        EXPECT_EQ(body.header("X-Velmox-SHA256"), sha256_of(bytes));
        EXPECT_EQ(body.body, std::string(bytes.begin(), bytes.end()));

        auto const& finalize = requests[before + 2];
        EXPECT_EQ(finalize.path, "/v1/upload-sessions/" + session + "/finalize");
        EXPECT_EQ(finalize.header("Authorization"), "Bearer access-1");
        EXPECT_EQ(finalize.body, "{\n  \"shareToken\": \"share-token-" + session + "\"\n}");

        EXPECT_EQ(record.status, "ready");
        EXPECT_EQ(record.remote_url, "https://velmox.app/s/" + session);
        EXPECT_EQ(record.remote_id, "export-" + session);
        EXPECT_EQ(record.upload_session_id, session);
        EXPECT_EQ(record.attempt_count, 1u);
        EXPECT_EQ(record.upload_token, std::nullopt);
    }
    auto const lock = Library::dir_path().value() / "cloud-upload.lock";
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CloudManagedUpload, MultipartSendsPartsStraightToStorageInOrder)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    auto const bytes = png(640, 480, 100);
    std::string const session = "multi-1";
    velmox::test::serve_upload_session(*fixture.fake, { .id = session, .mode = "r2_multipart",
                             .plan = { 200, plan_answer(session, { { 1, 40, part_url(session, 1) }, { 2, 40, part_url(session, 2) }, { 3, 20, part_url(session, 3) } }) } });
    auto const uploaded = upload_export(std::nullopt, "shot.png", bytes, std::nullopt, {});
    ASSERT_TRUE(uploaded) << uploaded.error().full();

    auto const plan = fixture.fake->requests()[1];
    EXPECT_EQ(plan.path, "/v1/upload-sessions/multi-1/upload-plan");
    EXPECT_EQ(plan.header("Authorization"), "Bearer upload-token-multi-1");
    auto const parts = velmox::test::requests_to_host(*fixture.fake, velmox::test::fake_bucket_host());
    ASSERT_EQ(parts.size(), 3u);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].path, fmt::format("/bucket/multi-1/part-{}", i + 1));
        EXPECT_EQ(parts[i].query, "X-Amz-Signature=abc");
        EXPECT_EQ(parts[i].header("Authorization"), std::nullopt);
        EXPECT_EQ(parts[i].header("Content-Type"), std::nullopt);
        auto const size = i == 2 ? 20u : 40u;
        EXPECT_EQ(parts[i].body, std::string(bytes.begin() + offset, bytes.begin() + offset + size));
        offset += size;
    }
    auto const requests = fixture.fake->requests();
    auto const& complete = requests[requests.size() - 2];
    EXPECT_EQ(complete.path, "/v1/upload-sessions/multi-1/complete-multipart");
    EXPECT_EQ(complete.header("Authorization"), "Bearer upload-token-multi-1");
    EXPECT_EQ(complete.body, write_complete_multipart_request({ { 1, "\"etag-1\"" }, { 2, "\"etag-2\"" }, { 3, "\"etag-3\"" } }));
    EXPECT_EQ(requests.back().path, "/v1/upload-sessions/multi-1/finalize");
    EXPECT_EQ(fixture.upload(uploaded->upload_id).status, "ready");
}

TEST(CloudManagedUpload, PlanAndPartFaultsBlockTheUploadWithTheirChain)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    auto const bytes = png(640, 480, 100);
    struct Case {
        std::string_view name;
        std::function<FakeResponse(std::string const&)> plan;
        std::size_t parts_sent;
        std::string error; // the stored error; empty when the upload ends "ready"
    };
    auto const plan_of = [](std::vector<std::pair<std::uint32_t, std::uint64_t>> parts, auto url) {
        return [=](std::string const& session) {
            std::vector<PlanPart> plan;
            for (auto const& [number, size] : parts)
                plan.push_back({ number, size, url(session, number) });
            return FakeResponse { 200, plan_answer(session, plan) };
        };
    };
    auto const bucket = [](std::string const& session, std::uint32_t number) { return part_url(session, number); };
    auto const bare_domain = [](std::string const& session, std::uint32_t) { return fmt::format("https://{}/bucket/{}/part-1", velmox::test::fake_storage_domain(), session); };
    auto const plain_http = [](std::string const& session, std::uint32_t) { return fmt::format("http://{}/bucket/{}/part-1", velmox::test::fake_bucket_host(), session); };
    auto const api_host = [](std::string const& session, std::uint32_t) { return fmt::format("https://{}/bucket/{}/part-1", velmox::test::fake_api_host(), session); };
    auto const answer = [](int status, std::string body) { return [=](std::string const&) { return FakeResponse { status, body }; }; };
    std::string_view const unsafe = "cloud service returned an unsafe R2 URL";
    Case const cases[] = {
        // The service wants one body after all.
        { "plan 409", answer(409, "use the body"), 0, "" },
        { "plan 403", answer(403, "direct upload disabled"), 0, "cloud could not plan direct upload (HTTP 403): direct upload disabled" },
        { "parts 1, 3", plan_of({ { 1, 50 }, { 3, 50 } }, bucket), 1, "cloud service returned invalid multipart metadata" },
        { "part of 0 bytes", plan_of({ { 1, 0 } }, bucket), 0, "cloud service returned invalid multipart metadata" },
        { "plan short by a byte", plan_of({ { 1, 50 }, { 2, 49 } }, bucket), 2, "cloud service multipart plan did not cover the export" },
        { "plan past the end", plan_of({ { 1, 50 }, { 2, 51 } }, bucket), 1, "cloud service returned an invalid multipart range" },
        { "http part", plan_of({ { 1, 100 } }, plain_http), 0, std::string(unsafe) },
        { "bare storage domain", plan_of({ { 1, 100 } }, bare_domain), 0, std::string(unsafe) },
        { "api host", plan_of({ { 1, 100 } }, api_host), 0, std::string(unsafe) },
        { "not a URL", plan_of({ { 1, 100 } }, [](std::string const&, std::uint32_t) { return std::string("/relative"); }), 0, "cloud service returned an invalid R2 URL" },
        { "another session's plan", [](std::string const&) { return FakeResponse { 200, plan_answer("other", { { 1, 100, part_url("other", 1) } }) }; }, 0,
            "cloud service returned an invalid direct upload plan" },
        { "plan without parts", [](std::string const& session) { return FakeResponse { 200, plan_answer(session, {}) }; }, 0,
            "cloud service returned an invalid direct upload plan" },
    };
    int number = 0;
    for (auto const& c : cases) {
        auto const session = fmt::format("fault-{}", ++number);
        velmox::test::serve_upload_session(*fixture.fake, { .id = session, .mode = "r2_multipart", .plan = c.plan(session) });
        auto const uploaded = upload_export(std::nullopt, "shot.png", bytes, std::nullopt, {});
        auto const record = fixture.last_upload();
        std::size_t parts_sent = 0;
        bool body_sent = false;
        for (auto const& request : fixture.fake->requests()) {
            parts_sent += request.path.starts_with(fmt::format("/bucket/{}/", session)) ? 1 : 0;
            body_sent = body_sent || request.path == fmt::format("/v1/upload-sessions/{}/body", session);
        }
        EXPECT_EQ(parts_sent, c.parts_sent) << c.name;
        EXPECT_EQ(body_sent, c.error.empty()) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(uploaded) << c.name << ": " << uploaded.error().full();
            EXPECT_EQ(record.status, "ready") << c.name;
            continue;
        }
        EXPECT_EQ(error_text(uploaded), fmt::format("upload {} failed: {}", record.id, c.error)) << c.name;
        EXPECT_EQ(uploaded.error().message, fmt::format("upload {} failed", record.id)) << c.name;
        EXPECT_EQ(record.status, "blocked") << c.name;
        EXPECT_EQ(record.last_error, c.error) << c.name;
        EXPECT_EQ(record.upload_token, std::nullopt) << c.name;
        EXPECT_EQ(record.share_token, std::nullopt) << c.name;
    }
}

TEST(CloudManagedUpload, SessionIdsReachOnlyTheirOwnEndpoints)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    auto const bytes = png(640, 480, 100);
    std::string const session = "a/../../account?x";
    std::string const encoded = "a%2F..%2F..%2Faccount%3Fx";
    velmox::test::serve_upload_session(*fixture.fake,
        { .id = session, .mode = "r2_multipart", .plan = { 409, "use the body" }, .upload_url = "/v1/upload-sessions/" + encoded + "/body" });
    auto const uploaded = upload_export(std::nullopt, "shot.png", bytes, std::nullopt, {});
    ASSERT_TRUE(uploaded) << uploaded.error().full();
    std::vector<std::string> raw_paths;
    for (auto const& request : fixture.fake->requests())
        raw_paths.push_back(request.raw_path);
    EXPECT_EQ(raw_paths, (std::vector<std::string> { "/v1/upload-sessions", "/v1/upload-sessions/" + encoded + "/upload-plan",
                             "/v1/upload-sessions/" + encoded + "/body", "/v1/upload-sessions/" + encoded + "/finalize" }));

    // The same id answered with a body path in its raw form is not the session's.
    velmox::test::serve_upload_session(*fixture.fake, { .id = session, .upload_url = "/v1/upload-sessions/" + session + "/body" });
    auto const refused = upload_export(std::nullopt, "shot.png", bytes, std::nullopt, {});
    EXPECT_FALSE(refused);
    EXPECT_EQ(fixture.last_upload().last_error, "cloud service returned a mismatched upload path");
    EXPECT_EQ(fixture.fake->requests().size(), raw_paths.size() + 1);
}

TEST(CloudManagedUpload, WaitsForTheLockAndChecksTheStoredExportAgain)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    velmox::test::serve_upload_session(*fixture.fake, { .id = "late" });
    auto const lock_path = Library::dir_path().value() / "cloud-upload.lock";
    fs::create_directories(lock_path.parent_path());
    auto const bytes = png(640, 480);

    // What another process does to the stored export while the upload waits for the lock:
    // nothing is sent for a file that no longer holds the bytes its record was made from.
    struct Case {
        char const* name;
        void (*change)(fs::path const& stored);
        bool removed;
    };
    Case const cases[] = {
        { "removed", [](fs::path const& stored) { fs::remove(stored); }, true },
        { "last byte changed",
            [](fs::path const& stored) {
                std::fstream file(stored, std::ios::in | std::ios::out | std::ios::binary);
                file.seekg(-1, std::ios::end);
                auto const last = static_cast<char>(file.get());
                file.seekp(-1, std::ios::end);
                file.put(static_cast<char>(last ^ 1));
            },
            false },
        { "a byte added", [](fs::path const& stored) { std::ofstream(stored, std::ios::binary | std::ios::app).put('\0'); }, false },
        { "last byte cut", [](fs::path const& stored) { fs::resize_file(stored, fs::file_size(stored) - 1); }, false },
    };
    for (auto const& c : cases) {
        int const held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);

        Result<UploadResult> uploaded = fail("not run");
        std::jthread uploader([&] { uploaded = upload_export(std::nullopt, "shot.png", bytes, std::nullopt, {}); });
        std::optional<CloudUpload> queued;
        for (int i = 0; i < 500 && !queued; ++i) {
            auto const uploads = Library::open().value().cloud_uploads().value();
            for (auto const& upload : uploads) {
                if (upload.status == "queued")
                    queued = upload;
            }
            if (!queued)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(queued) << c.name;
        // Held by another: the upload waits, queued, with nothing sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(fixture.upload(queued->id).status, "queued") << c.name;
        EXPECT_TRUE(fixture.fake->requests().empty()) << c.name;
        auto const stored = Library::open().value().cloud_export_path(*queued).value();
        c.change(stored);
        ::close(held);
        uploader.join();

        auto const stored_error = c.removed
            ? fmt::format("could not read upload export {}: No such file or directory", stored.string())
            : std::string("upload export changed after it was created");
        EXPECT_EQ(error_text(uploaded), fmt::format("upload {} failed: {}", queued->id, stored_error)) << c.name;
        auto const record = fixture.upload(queued->id);
        EXPECT_EQ(record.status, "blocked") << c.name;
        EXPECT_EQ(record.last_error, stored_error) << c.name;
        EXPECT_TRUE(fixture.fake->requests().empty()) << c.name;
    }
}

// The editor's upload of a saved export: the cloud upload, then the link on the clipboard
// and the notification of the outcome.
TEST(CloudManagedUpload, SavedExportChainCopiesTheLinkAndNotifies)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    auto const x = velmox::test::XServer::start();
    setenv("DISPLAY", x.display().c_str(), 1);
    TempDir bin;
    velmox::test::stub_notify_send(bin.path());
    TempDir folder;
    auto const saved = folder / "Export.png";
    auto const bytes = png(640, 480);
    velmox::test::write_file(saved, std::string(bytes.begin(), bytes.end()));
    auto const chain = [&]() {
        return delivery::upload_notification([&]() -> Result<std::string> {
            auto const uploaded = TRY(upload_file(saved, std::nullopt, std::nullopt, {}));
            return delivery::copy_url(saved, uploaded.share_url, std::nullopt);
        }());
    };

    velmox::test::serve_upload_session(*fixture.fake, { .id = "editor-1" });
    auto const result = chain();
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, fmt::format("https://velmox.app/s/editor-1\nCopied URL \u00b7 saved {}", saved.string()));
    auto const pasted = velmox::test::run_process({ "xclip", "-o", "-selection", "clipboard" });
    EXPECT_EQ(pasted.out, "https://velmox.app/s/editor-1");
    EXPECT_EQ(velmox::test::read_file(bin / "args"), fmt::format("--app-name=Velmox\n--\nCapture uploaded\n{}\n", *result));

    velmox::test::serve_upload_session(*fixture.fake, { .id = "editor-2", .mode = "r2_multipart", .plan = { 403, "direct upload disabled" } });
    auto const failed = chain();
    ASSERT_FALSE(failed);
    auto const id = fixture.last_upload().id;
    EXPECT_EQ(failed.error().full(), fmt::format("upload {} failed: cloud could not plan direct upload (HTTP 403): direct upload disabled", id));
    EXPECT_EQ(velmox::test::read_file(bin / "args"), fmt::format("--app-name=Velmox\n--\nCapture upload failed\nupload {} failed\n", id));
}


// An editor export uploaded without an upload command: saved into the save folder, then
// uploaded by the cloud client on the editor's upload thread, with the titled link copied.
TEST(CloudManagedUpload, EditorExportUploadsThroughTheCloudOnItsOwnThread)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    SignedIn fixture;
    auto const x = velmox::test::XServer::start();
    setenv("DISPLAY", x.display().c_str(), 1);
    TempDir bin;
    velmox::test::stub_notify_send(bin.path());
    auto const capture = Library::open().value().add(png(640, 480), 640, 480).value();
    velmox::test::serve_upload_session(*fixture.fake, { .id = "editor-export" });

    auto outcome = delivery::deliver_editor_export(capture, velmox_editor::export_::Deliverable { png(640, 480, 200) }, {},
        velmox_editor::export_::UploadAction { "", "Login form", {} });
    ASSERT_TRUE(outcome) << outcome.error().full();
    auto& pending = std::get<velmox_editor::export_::PendingUpload>(outcome->value);
    auto result = pending.receive();
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().full();
    EXPECT_TRUE(result->value().starts_with("https://velmox.app/s/editor-export\nCopied Markdown image · saved ")) << result->value();
    EXPECT_EQ(velmox::test::run_process({ "xclip", "-o", "-selection", "clipboard" }).out, "![Login form](https://velmox.app/s/editor-export)");
    EXPECT_EQ(fixture.last_upload().status, "ready");
}
}
}
