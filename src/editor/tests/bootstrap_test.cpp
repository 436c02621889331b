/*
 * Checks the record the editor's page starts from, both as a JSON value and as the text written in
 * pieces. The Bootstrap fixture opens a library in a temporary home, and its helpers add captures
 * and shares through the library's own calls. Where a test needs a stored state or time set
 * directly, it uses sql(). Most expectations compare JSON text, so a changed member name, order or
 * null shows up. The font family sorting is tested at the end without the fixture.
 */
#include "editor/session/bootstrap/bootstrap.hpp"

#include "core/config/cloud_origins.hpp"
#include "core/permission/permission.hpp"
#include "core/tests/library_test_support.hpp"
#include "core/update/update.hpp"
#include "editor/json/json.hpp"
#include "editor/session/bootstrap/font_families.hpp"
#include "scoped_variable.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

using namespace velmox_editor::session::bootstrap;
using velmox_core::library::Library;
using velmox_core::library::test::png_bytes;
using velmox_core::library::test::value_or_throw;
using velmox_editor::test::ScopedVariable;
namespace config = velmox_core::config;
namespace domain = velmox_core::library::domain;
namespace json = velmox_editor::json;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty match is found at any position
// and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The value must be a JSON object. The reference points into it, so for a record returned as a
// temporary it holds only until the end of the full expression; copy the member to keep it longer.
Value const& member(Value const& object, std::string_view name)
{
    auto const* found = object.as_object()->find(name);
    if (!found)
        throw std::runtime_error("no member " + std::string(name));
    return *found;
}

std::string text_of(Value const& value)
{
    return json::value_to_string(value);
}

class Bootstrap : public ::testing::Test {
protected:
    // Creation times are stored in the local zone, which the golden texts fix.
    ScopedVariable zone { "TZ", "UTC" };
    // Members are built in the order written and destroyed in reverse, so the home is in place
    // before Library::open() runs and is still there when the library closes. Keep zone, home and
    // library in this order.
    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());

    // The body runs after the members are built, so TZ is already set when tzset() makes the C
    // library read it.
    Bootstrap() { ::tzset(); }

    domain::Entry add(std::string_view created, velmox_core::library::CaptureMetadata const& metadata = {},
        std::optional<domain::CaptureProvenance> const& provenance = std::nullopt)
    {
        // The parse result is dereferenced, so the given time must be valid RFC 3339. Malformed
        // times are tried by changing an entry in memory instead, as the test of "when" does.
        velmox_core::filename::OffsetDateTime time { *domain::parse_rfc3339(created) };
        return value_or_throw(library.add_with_provenance(png_bytes(), 640, 480, metadata, provenance, time));
    }

    // A published share of the capture, stored with the given creation time.
    domain::CloudUpload share(std::optional<std::string> const& capture, std::string const& share_id, std::string_view created,
        domain::SharePolicy const& policy = {})
    {
        // Walks an upload through its whole course: created, attempt begun, remote allocation
        // recorded, finished with a link. The returned upload is the one from this first step, so
        // it does not show what the later steps or the SQL changed; the tests use its id.
        auto upload = value_or_throw(library.create_cloud_upload(capture, "shot.png", std::nullopt, policy, png_bytes(), 10, 20, std::string(64, 'a')));
        value_or_throw(library.begin_cloud_upload_attempt(upload.id));
        value_or_throw(library.record_cloud_allocation(upload.id,
            { "remote-" + share_id, "session", "upload-secret", 1900000000, "https://cloud.example", "identity", share_id, "share-secret",
                "single", "https://cloud.example/plan", "shot.png" }));
        value_or_throw(library.finish_cloud_upload(upload.id, "https://share.example/" + share_id));
        // The test decides which upload is the newest, not the clock or the order of the calls.
        sql("UPDATE uploads SET created = ?1 WHERE id = ?2", { std::string(created), upload.id });
        return upload;
    }

    // Goes straight to the database, past the library's methods and the entries already held in
    // memory. A failing statement throws and so fails the test.
    void sql(std::string_view statement, std::initializer_list<velmox_core::sqlite::Value> values = {})
    {
        value_or_throw(library.connection.execute(statement, values));
    }

    // Turns a failure into an exception. Tests that expect a failure call editor_bootstrap()
    // themselves and look at the error.
    Value bootstrap(BootstrapRequest const& request = {}, PageSource page = PageSource::BuiltIn)
    {
        return value_or_throw(editor_bootstrap(library, request, page));
    }

    // The record's text as the page gets it, its pieces joined, read back and written as
    // value_to_string writes the record.
    std::string record_text(BootstrapRequest const& request = {}, PageSource page = PageSource::BuiltIn)
    {
        return read_back(joined(value_or_throw(editor_bootstrap_json(library, request, page))));
    }

    // The text written anew, after checking that it is in the form the page's attribute takes.
    static std::string read_back(std::string const& text)
    {
        // Where char is signed, a byte above 0x7F is negative and would pass the comparison, hence
        // the cast to unsigned char.
        EXPECT_TRUE(std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) > 0x7F || c == '\'' || c == '&'; }))
            << text;
        return text_of(value_or_throw(json::parse_value(text)));
    }

    static std::string joined(std::vector<std::string> const& pieces)
    {
        std::string text;
        for (auto const& piece : pieces)
            text += piece;
        return text;
    }

    // Reads the preferences back from storage, so a test must save its changes before calling
    // this.
    Value entries(PageSource page = PageSource::BuiltIn)
    {
        return value_or_throw(library_json(library, page, value_or_throw(config::Preferences::load())));
    }
};

// Compares one complete record with a fixed text. Values that differ between runs or machines are
// handled in two ways: ids and the thumbnail name are replaced by placeholders in the record,
// while the origin, home and build are filled into the expected text.
TEST_F(Bootstrap, GoldenRecordOfAThreeEntryLibrary)
{
    config::Preferences preferences;
    preferences.onboarding.completed = true;
    preferences.color_scheme = "Dracula";
    // A capture's own title takes the place of this template. The oldest capture, from Safari at
    // 14:07, becomes "Safari 14:07", while the titled one shows "Quarterly report".
    preferences.display_name_template = "{app} {time:%H:%M}";
    preferences.shortcuts.editor = { { "undo", "\u2318Z" } };
    preferences.delivery.output_directory = "/srv/shots";
    preferences.delivery.use_custom_upload_script = true;
    preferences.retention.max_entries = 100;
    preferences.share_expiration_seconds = 86400;
    preferences.update_channel = config::UpdateChannel::Beta;
    value_or_throw(preferences.save());
    velmox::test::write_file(library.dir / "upload-script.txt", "#!/bin/sh\necho \"$1\" && echo 'sent'\n");

    // The three captures cover different members. This one has tags, the favorite flag, a
    // thumbnail and an S3 source; the next has a title, a directory source and a share with expiry
    // and passphrase; the last has a revoked share.
    auto oldest = add("2026-03-05T14:07:09Z", { .source_app = "Safari", .window_title = "Docs" },
        domain::CaptureProvenance { domain::CaptureProvenance::S3 { "shots", "2026/a.png", "eu-west-1", std::nullopt, "\"e1\"" } });
    value_or_throw(library.set_capture_tags(oldest.id, { "work" }));
    value_or_throw(library.set_capture_flags(oldest.id, true, false));
    auto thumbnail = value_or_throw(library.store_thumbnail(oldest.id, png_bytes(), 48, 36));

    // The modification time has 19 digits and lies above 2^53, about 9.007e15, beyond which a
    // double cannot hold every integer. The golden text expects all its digits, so it must stay an
    // integer when written and when parsed back.
    auto titled = add("2026-11-20T08:30:00Z", {},
        domain::CaptureProvenance { domain::CaptureProvenance::ScreenshotDirectory { { "/home/u/Desktop/Shot.png", 1718000000123456789, 2048 } } });
    value_or_throw(library.set_title(titled.id, "Quarterly report"));
    share(titled.id, "share-1", "2026-11-20T09:00:00.000+00:00",
        { .expires_at = 1900000000, .passphrase_salt = std::string(22, 's'), .passphrase_verifier = std::string(43, 'v') });

    auto newest = add("2026-12-01T23:59:59.250Z", { .source_app = "Terminal" });
    share(newest.id, "share-2", "2026-12-02T10:00:00.000+00:00");
    sql("UPDATE shares SET revoked_at = '2026-12-03T10:00:00.000+00:00' WHERE id = 'share-2'");

    BootstrapRequest const request { .start_index = 1, .gallery = true, .settings = false, .cloud_credential_stored = true };
    auto record = text_of(bootstrap(request));
    // The page's text of the record, written in pieces and with the non-ASCII shortcuts and the
    // upload script's quotes and ampersands escaped, reads back the same.
    EXPECT_EQ(record_text(request), record);
    // The thumbnail's name holds the capture id, so it goes first.
    replace_all(record, thumbnail.file, "THUMBNAIL");
    replace_all(record, oldest.id, "OLDEST");
    replace_all(record, titled.id, "TITLED");
    replace_all(record, newest.id, "NEWEST");
    auto value = value_or_throw(json::parse_value(record));
    // What this machine supplies is checked on its own below.
    auto fonts = member(value, "fontFamilies");
    // The families were copied out above and are checked at the end; the member is emptied here to
    // match the golden text.
    value.as_object()->insert_or_assign("fontFamilies", velmox_core::json::Array {});
    EXPECT_EQ(member(value, "screenRecordingGranted"),
        Value(velmox_core::permission::request() == velmox_core::permission::PermissionStatus::Granted));
    // The real answer has just been compared, so it can be overwritten with the value in the
    // golden text, whichever way this machine answered.
    value.as_object()->insert_or_assign("screenRecordingGranted", true);
    auto build = velmox_core::update::current_application_build();

    // Members stand in alphabetical order at each level and captures newest first, so a new member
    // has to be put in its sorted place. managedCloudConfigured is false although the request says
    // a credential is stored, because this test sets no cloud preferences.
    std::string expected = R"({"backendChooserEnabled":false,"cloudApiBaseUrl":"ORIGIN","defaultUploadScript":"",)"
        R"("developmentCloudUrl":null,"fontFamilies":[],"gallery":true,"library":[)"
        R"({"displayName":"Terminal 23:59","favorite":false,"file":"NEWEST.png","h":480,"id":"NEWEST","kind":"still",)"
        R"("retentionProtected":false,"shareExpiresAt":null,"shareId":"share-2","sharePassphraseProtected":false,)"
        R"("shareRevokedAt":"2026-12-03T10:00:00.000+00:00","shareUrl":"https://share.example/share-2","source":null,)"
        R"("sourceApp":"Terminal","tags":[],"thumbnail":null,"title":null,"uploadStatus":"revoked","w":640,"when":"1 Dec 23:59",)"
        R"("windowTitle":null},)"
        R"({"displayName":"Quarterly report","favorite":false,"file":"TITLED.png","h":480,"id":"TITLED","kind":"still",)"
        R"("retentionProtected":false,"shareExpiresAt":1900000000,"shareId":"share-1","sharePassphraseProtected":true,)"
        R"("shareRevokedAt":null,"shareUrl":"https://share.example/share-1","source":{"provenance":{"bytes":2048,)"
        R"("modifiedNs":1718000000123456789,"path":"/home/u/Desktop/Shot.png"},"provider":"screenshotDirectory"},)"
        R"("sourceApp":null,"tags":[],"thumbnail":null,"title":"Quarterly report","uploadStatus":"ready","w":640,)"
        R"("when":"20 Nov 08:30","windowTitle":null},)"
        R"({"displayName":"Safari 14:07","favorite":true,"file":"OLDEST.png","h":480,"id":"OLDEST","kind":"still",)"
        R"("retentionProtected":false,"shareExpiresAt":null,"shareId":null,"sharePassphraseProtected":false,)"
        R"("shareRevokedAt":null,"shareUrl":null,"source":{"provenance":{"bucket":"shots","eTag":"\"e1\"","key":"2026/a.png",)"
        R"("region":"eu-west-1","versionId":null},"provider":"s3"},"sourceApp":"Safari","tags":["work"],"thumbnail":"THUMBNAIL",)"
        R"("title":null,"uploadStatus":null,"w":640,"when":"5 Mar 14:07","windowTitle":"Docs"}],)"
        R"("managedCloudConfigured":false,"onboardingCompleted":true,"preferences":{"captureShortcut":"⌃⇧4",)"
        R"("colorScheme":"Dracula","displayNameTemplate":"{app} {time:%H:%M}","editorShortcutOverrides":{"undo":"⌘Z"},)"
        R"("filenameTemplate":"{timestamp}-{app}-{hash}.{ext}","galleryShortcut":"⌃⇧6","includeWindowTitles":true,)"
        R"("notifications":true,"recordShortcut":"⌃⇧5","retention":{"maxAgeDays":null,"maxBytes":null,"maxEntries":100},)"
        R"("shareExpirationSeconds":86400,"updateChannel":"beta","useCustomUploadScript":true},"saveDirectory":"/srv/shots",)"
        R"("screenRecordingGranted":true,"screenshotDirectory":"HOME/Pictures/screenshots",)"
        R"("searchIndex":{"applications":["Safari","Terminal"],"indexed":0,"pending":3,"tags":["work"]},"settings":false,)"
        R"("startIndex":1,"updateState":{"automaticallyDownloads":false,"available":null,"current":{"build":"BUILD",)"
        R"("version":"VERSION"},"error":null,"phase":"unavailable"},"uploadBackend":"managedCloud",)"
        R"("uploadScript":"#!/bin/sh\necho \"$1\" && echo 'sent'\n"})";
    // Filled in on the expected side because a short build or version text could also match
    // unrelated parts of the record if it were replaced there.
    replace_all(expected, "ORIGIN", config::production_api_origin());
    replace_all(expected, "HOME", home.path().string());
    replace_all(expected, "BUILD", build.build);
    replace_all(expected, "VERSION", build.version);
    EXPECT_EQ(text_of(value), expected);

    auto const* names = fonts.as_array();
    ASSERT_TRUE(names);
    std::vector<std::string> families;
    for (auto const& name : *names)
        families.push_back(*name.as_string());
    // Needs DejaVu Sans to be installed on the machine that runs the test.
    EXPECT_NE(std::ranges::find(families, "DejaVu Sans"), families.end());
    // Sorting a list that is already sorted and free of duplicates changes nothing, so equality
    // here shows that the record's list had been through the same treatment.
    EXPECT_EQ(sorted_font_families(families), families);
}

// An index past the end becomes the last one: with three captures, 3 and UINT64_MAX both give 2.
// An empty library has no last index, and its size minus one would wrap in an unsigned type, so
// its expected result of 0 has a column of its own.
TEST_F(Bootstrap, StartIndexIsClampedToTheList)
{
    struct Case {
        std::uint64_t requested;
        std::uint64_t empty_library;
        std::uint64_t three_entries;
    };
    constexpr Case cases[] = {
        { 0, 0, 0 },
        { 1, 0, 1 },
        { 2, 0, 2 },
        { 3, 0, 2 },
        { UINT64_MAX, 0, 2 },
    };
    // This round needs the library still empty, so it comes before the captures are added.
    for (auto const& row : cases)
        EXPECT_EQ(member(bootstrap({ .start_index = row.requested }), "startIndex"), Value(row.empty_library)) << row.requested;
    EXPECT_EQ(text_of(member(bootstrap({ .start_index = 4 }), "library")), "[]");
    // With no captures, the pieces must still join into valid JSON with an empty list.
    EXPECT_EQ(record_text({ .start_index = 4 }), text_of(bootstrap({ .start_index = 4 })));

    for (auto created : { "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z" })
        add(created);
    for (auto const& row : cases)
        EXPECT_EQ(member(bootstrap({ .start_index = row.requested }), "startIndex"), Value(row.three_entries)) << row.requested;
}

TEST_F(Bootstrap, ShareMembersComeFromTheNewestUploadThatIsNotDeleted)
{
    auto shared = add("2026-01-01T00:00:00Z");
    auto revoked = add("2026-01-02T00:00:00Z");
    auto half_protected = add("2026-01-03T00:00:00Z");

    share(shared.id, "older", "2026-02-01T00:00:00.000+00:00");
    auto newer = share(shared.id, "newer", "2026-02-02T00:00:00.000+00:00");
    // The newest upload of this capture is now deleted, so the list has to fall back to "older",
    // although that one was created a day earlier.
    sql("UPDATE uploads SET status = 'deleted' WHERE id = ?1", { newer.id });
    // An upload of no capture in particular is newer than all, and belongs to none.
    share(std::nullopt, "loose", "2026-03-01T00:00:00.000+00:00");

    // The stored status says "ready"; the revocation wins.
    share(revoked.id, "gone", "2026-02-03T00:00:00.000+00:00");
    sql("UPDATE shares SET revoked_at = '2026-02-04T00:00:00.000+00:00' WHERE id = 'gone'");

    auto salted = share(half_protected.id, "salted", "2026-02-05T00:00:00.000+00:00");
    // A salt without a verifier does not count as passphrase protection. The golden record has
    // both and expects true; this capture expects false.
    sql("UPDATE uploads SET passphrase_salt = 'salt', passphrase_verifier = NULL WHERE id = ?1", { salted.id });

    struct Case {
        std::string_view id;
        std::string_view status;
        std::string_view share_id;
        std::string_view revoked_at;
        bool protected_by_passphrase;
    };
    // The expected values are JSON text, so a string carries its own quotes and a missing value is
    // a bare null. That lets one column hold both kinds.
    Case const cases[] = {
        { shared.id, "\"ready\"", "\"older\"", "null", false },
        { revoked.id, "\"revoked\"", "\"gone\"", "\"2026-02-04T00:00:00.000+00:00\"", false },
        { half_protected.id, "\"ready\"", "\"salted\"", "null", false },
    };
    auto list = entries();
    for (auto const& row : cases) {
        SCOPED_TRACE(row.id);
        // The result of the search is dereferenced, so each row's id must be that of a capture
        // added above.
        auto const& found = *std::ranges::find_if(*list.as_array(), [&](Value const& entry) { return member(entry, "id") == Value(row.id); });
        EXPECT_EQ(text_of(member(found, "uploadStatus")), row.status);
        EXPECT_EQ(text_of(member(found, "shareId")), row.share_id);
        EXPECT_EQ(text_of(member(found, "shareRevokedAt")), row.revoked_at);
        EXPECT_EQ(member(found, "sharePassphraseProtected"), Value(row.protected_by_passphrase));
    }
}

// Needs the cloud enabled, a token or a client id, exactly the production address and a stored
// credential. Starting from the "development token" row, "nothing stored", "disabled", "another
// service" and "trailing slash" each break one of these and turn the answer to false.
TEST_F(Bootstrap, ManagedCloudNeedsEveryCondition)
{
    struct Case {
        std::string_view name;
        bool enabled;
        std::optional<std::string> token;
        std::optional<std::string> client_id;
        std::string api_base_url;
        bool credential_stored;
        bool configured;
    };
    std::string const production(config::production_api_origin());
    Case const cases[] = {
        { "development token", true, "dev-token", std::nullopt, production, true, true },
        { "OAuth client", true, std::nullopt, "client-1", production, true, true },
        { "nothing stored", true, "dev-token", std::nullopt, production, false, false },
        { "disabled", false, "dev-token", std::nullopt, production, true, false },
        { "disabled without a method", false, std::nullopt, std::nullopt, production, true, false },
        { "another service", true, "dev-token", std::nullopt, "https://cloud.example.org", true, false },
        // Equal as an address, but not byte for byte.
        { "trailing slash", true, "dev-token", std::nullopt, production + "/", true, false },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        config::Preferences preferences;
        // Filled by position, in an order that differs from Case: the address comes second here.
        // Token and client id have the same type in Case, so swapping them would still compile.
        preferences.cloud = { row.enabled, row.api_base_url, row.token, row.client_id };
        // bootstrap() is not given the preferences, so they have to be saved before the record is
        // made.
        value_or_throw(preferences.save());
        EXPECT_EQ(member(bootstrap({ .cloud_credential_stored = row.credential_stored }), "managedCloudConfigured"), Value(row.configured));
    }
}

// The variable reaches the record only for the development page, and only if it is valid UTF-8 and
// not blank. The byte 0xFF cannot occur in UTF-8, so that row gives null; the last row shows that
// the built-in page gets null even for a usable address.
TEST_F(Bootstrap, DevelopmentCloudUrlOnlyForTheDevelopmentPage)
{
    struct Case {
        PageSource page;
        std::optional<std::string> variable;
        std::string_view expected;
    };
    Case const cases[] = {
        { PageSource::DevelopmentServer, std::nullopt, "null" },
        { PageSource::DevelopmentServer, "   ", "null" },
        { PageSource::DevelopmentServer, "\t\n", "null" },
        { PageSource::DevelopmentServer, "https://dev\xff.example", "null" },
        // Trimmed only to decide whether it is blank; the page gets it as set.
        { PageSource::DevelopmentServer, " https://dev.example:8787 ", "\" https://dev.example:8787 \"" },
        { PageSource::BuiltIn, "https://dev.example:8787", "null" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.variable.value_or("(unset)"));
        // Lives for one turn of the loop, so that each row sets the variable afresh. No value
        // means the variable is to be unset, unlike the blank rows, where it is set to white
        // space.
        ScopedVariable variable("VELMOX_CLOUD_DEV_URL", row.variable);
        EXPECT_EQ(text_of(member(bootstrap({}, row.page), "developmentCloudUrl")), row.expected);
    }
}

TEST_F(Bootstrap, DevelopmentPageGetsAbsolutePaths)
{
    auto entry = add("2026-01-01T00:00:00Z");
    auto thumbnail = value_or_throw(library.store_thumbnail(entry.id, png_bytes(), 48, 36));
    auto list = entries(PageSource::DevelopmentServer);
    auto const& converted = list.as_array()->front();
    // The prefix ends in a slash and an absolute directory begins with one, so two stand in a row:
    // a file a.png in /tmp/x would become /@fs//tmp/x/a.png. The built-in page gets the name
    // relative to the library instead, as the golden record shows.
    EXPECT_EQ(member(converted, "file"), Value("/@fs/" + (library.dir / entry.file).string()));
    EXPECT_EQ(member(converted, "thumbnail"), Value("/@fs/" + (library.dir / thumbnail.file).string()));
}

// The library refuses a stored thumbnail path that climbs out of it, for either page: the
// built-in page would otherwise load a file from outside the library.
TEST_F(Bootstrap, ThumbnailPathOutsideTheLibraryFailsTheList)
{
    auto entry = add("2026-01-01T00:00:00Z");
    value_or_throw(library.store_thumbnail(entry.id, png_bytes(), 48, 36));
    auto const bytes = png_bytes();
    // A real picture is put where the path will point. Without it the test could not tell a
    // refused path from a missing file, which merely gives a null thumbnail.
    velmox::test::write_file(library.dir.parent_path() / "t.png", std::string(bytes.begin(), bytes.end()));
    // Relative to the library directory, this names the file just written beside it. The path is
    // changed in the database because store_thumbnail() picks the file name itself.
    sql("UPDATE thumbnails SET file = '../t.png' WHERE capture_id = ?1", { entry.id });

    auto preferences = value_or_throw(config::Preferences::load());
    // One bad path fails the whole result, not just its capture, and the list, the record and the
    // record's text must report the same error. The success checks are assertions because error()
    // may only be read from a failed result.
    for (auto page : { PageSource::BuiltIn, PageSource::DevelopmentServer }) {
        auto list = library_json(library, page, preferences);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().full(), "invalid library-relative path ../t.png");
        auto record = editor_bootstrap(library, {}, page);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().full(), "invalid library-relative path ../t.png");
        auto text = editor_bootstrap_json(library, {}, page);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().full(), "invalid library-relative path ../t.png");
    }
}

// The list reads every capture's thumbnail, tags and flags in one go; it must give what
// reading each capture alone gives.
TEST_F(Bootstrap, ListGivesWhatEachCaptureReadAloneGives)
{
    // Of these, only Stored ends up as a thumbnail in the list. A file that is gone or is not a
    // PNG gives null without failing the list.
    enum class Thumbnail { None, Stored, FileGone, NotPng };
    struct Case {
        std::vector<std::string> tags;
        bool favorite = false;
        bool retention_protected = false;
        Thumbnail thumbnail = Thumbnail::None;
        // Stored as is, past the checks of set_capture_tags.
        std::string_view raw_tag;
    };
    Case const cases[] = {
        {},
        { .tags = { "beta", "Alpha", "Gamma" }, .thumbnail = Thumbnail::Stored },
        { .tags = { "work" }, .favorite = true, .thumbnail = Thumbnail::FileGone },
        { .retention_protected = true, .thumbnail = Thumbnail::NotPng },
        { .tags = { "x" }, .favorite = true, .retention_protected = true, .thumbnail = Thumbnail::Stored },
        // The flags match the reserved names in any case; only the exact prefix hides a tag.
        { .raw_tag = "__VELMOX:favorite" },
        { .tags = { "kept" }, .raw_tag = "__velmox:other" },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& row = cases[i];
        // Case i is dated January i + 1, which fixes the order of the list. With seven cases, case
        // 0 is the oldest and stands at index 6, case 6 at index 0.
        auto const entry = add(fmt::format("2026-01-{:02}T00:00:00Z", i + 1));
        if (!row.tags.empty())
            value_or_throw(library.set_capture_tags(entry.id, row.tags));
        value_or_throw(library.set_capture_flags(entry.id, row.favorite, row.retention_protected));
        if (!row.raw_tag.empty())
            sql("INSERT INTO capture_tags (capture_id, tag) VALUES (?1, ?2)", { entry.id, std::string(row.raw_tag) });
        if (row.thumbnail == Thumbnail::None)
            continue;
        // A good thumbnail is stored first and its file spoilt afterwards, so the database still
        // names a file that is missing or unreadable as a picture.
        auto const stored = value_or_throw(library.store_thumbnail(entry.id, png_bytes(), 48, 36));
        if (row.thumbnail == Thumbnail::FileGone)
            std::filesystem::remove(library.dir / stored.file);
        if (row.thumbnail == Thumbnail::NotPng)
            velmox::test::write_file(library.dir / stored.file, "not a picture");
    }

    // The list first, so that the thumbnails it drops are its own doing.
    auto const list = entries();
    auto const preferences = value_or_throw(config::Preferences::load());
    velmox_core::json::Array alone;
    for (auto const& entry : library.entries)
        alone.push_back(value_or_throw(library_entry_json(library, entry, PageSource::BuiltIn, preferences, nullptr)));
    EXPECT_EQ(text_of(list), text_of(Value(std::move(alone))));
    // Newest first, so the list runs through the cases backwards.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(member(list.as_array()->at(std::size(cases) - 1 - i), "thumbnail").is_null(), cases[i].thumbnail != Thumbnail::Stored) << i;
}

// A large library is converted a batch a thread; the list must still give what reading each
// capture alone gives, in the library's order.
TEST_F(Bootstrap, ALargeLibraryIsListedInItsOrder)
{
    // One statement counts i from 0 to 4999, which spares 5000 separate calls; no picture files
    // are written. The seconds are spread over one day to give each row its own time: i = 3661
    // becomes c3661 at 01:01:01 with sequence 3662, and the last row, 4999, is at 01:23:19.
    sql("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 5000) "
        "SELECT printf('c%04d', i), printf('2026-01-01T%02d:%02d:%02dZ', i / 3600, i / 60 % 60, i % 60), printf('c%04d.png', i), "
        "8, 8, 10, 'still', i + 1, 'App', printf('window %d', i) FROM n");
    // A library opened now, which reads the rows inserted behind the first one's back.
    auto large = value_or_throw(Library::open());
    // Stops here if the rows did not arrive, because the comparisons below would also hold for an
    // empty library.
    ASSERT_EQ(large.entries.size(), 5000u);
    auto const preferences = value_or_throw(config::Preferences::load());
    auto const list = value_or_throw(library_json(large, PageSource::BuiltIn, preferences));
    velmox_core::json::Array alone;
    for (auto const& entry : large.entries)
        alone.push_back(value_or_throw(library_entry_json(large, entry, PageSource::BuiltIn, preferences, nullptr)));
    EXPECT_EQ(text_of(Value(list)), text_of(Value(std::move(alone))));
    // Its text, written a batch a thread, joins into the record's text.
    EXPECT_EQ(read_back(joined(value_or_throw(editor_bootstrap_json(large, {}, PageSource::BuiltIn)))),
        text_of(value_or_throw(editor_bootstrap(large, {}, PageSource::BuiltIn))));
}

// The clock time is shown as written, not converted to the UTC zone of the fixture: 14:07 at
// +05:30 would be 08:37 in UTC, yet "5 Mar 14:07" is expected. A space instead of the T is
// accepted and the day has no leading zero. Text that is not a time, or a date that does not exist
// such as 30 February, gives an empty string, not an error.
TEST_F(Bootstrap, WhenIsShownInTheOffsetTheCaptureWasTakenIn)
{
    struct Case {
        std::string_view created;
        std::string_view when;
    };
    constexpr Case cases[] = {
        { "2026-03-05T14:07:09+05:30", "5 Mar 14:07" },
        { "2026-03-05T14:07:09.999999999-08:00", "5 Mar 14:07" },
        { "2026-12-31T23:59:59Z", "31 Dec 23:59" },
        { "2026-01-09 00:00:00+00:00", "9 Jan 00:00" },
        { "2026-02-30T10:00:00Z", "" },
        { "yesterday", "" },
        { "", "" },
    };
    auto entry = add("2026-01-01T00:00:00Z");
    auto preferences = value_or_throw(config::Preferences::load());
    for (auto const& row : cases) {
        // Changes only this copy of the entry, so even texts that add() could not parse can be
        // tried.
        entry.created = row.created;
        auto converted = value_or_throw(library_entry_json(library, entry, PageSource::BuiltIn, preferences, nullptr));
        EXPECT_EQ(member(converted, "when"), Value(row.when)) << row.created;
    }
}

TEST_F(Bootstrap, UploadScriptIsReadAsText)
{
    auto path = library.dir / "upload-script.txt";
    // No script has been written yet; a missing file reads as empty text, not as an error.
    EXPECT_EQ(read_upload_script(library), "");
    velmox::test::write_file(path, "curl -F f=@\"$1\" https://x\n");
    EXPECT_EQ(read_upload_script(library), "curl -F f=@\"$1\" https://x\n");
    // The record is JSON text: a file that is not UTF-8 cannot be carried as it is.
    velmox::test::write_file(path, "echo \xff\n");
    EXPECT_EQ(read_upload_script(library), "");
    // The file has to go first, since a directory cannot be created under a name that is taken. A
    // directory in the script's place then reads as empty too.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(read_upload_script(library), "");
}

TEST(FontFamilies, SortedByLowerCaseAndDeduplicatedIgnoringAsciiCase)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> listed;
        std::vector<std::string> sorted;
    };
    Case const cases[] = {
        { "case ignored, first spelling kept", { "Noto Sans", "DejaVu Sans", "dejavu sans", "Cantarell" }, { "Cantarell", "DejaVu Sans", "Noto Sans" } },
        { "the other spelling first", { "dejavu sans", "DejaVu Sans" }, { "dejavu sans" } },
        // Lower-case UTF-8 compared byte by byte: every non-ASCII first letter sorts last.
        { "non-ASCII after ASCII", { "Émoji", "Zapf", "ábc", "abc" }, { "abc", "Zapf", "ábc", "Émoji" } },
        // Equal lower-case forms keep the listed order; non-ASCII case is not ignored.
        { "non-ASCII case kept", { "Éa", "éa" }, { "Éa", "éa" } },
        { "separated by another name", { "Ab", "ab", "Ab " }, { "Ab", "Ab " } },
        { "I with dot above", { "\u0130stanbul", "i\u0307stanbul", "Izmir" }, { "Izmir", "\u0130stanbul", "i\u0307stanbul" } },
        { "empty", {}, {} },
    };
    for (auto const& row : cases)
        EXPECT_EQ(sorted_font_families(row.listed), row.sorted) << row.name;
}

}
