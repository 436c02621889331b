/*
 * Drives cloud uploads through a Library opened on a fresh temporary directory and checks the
 * results in returned values, SQLite rows and the exports folder. An upload is created as queued,
 * becomes uploading when an attempt begins, receives an allocation, and then ends as ready or
 * blocked; retiring its capture marks it deleted. Each step accepts only certain states, so a test
 * of a later state must first create the upload and begin its attempt. Rows are inspected or
 * altered behind the library's back, through a second connection or the sqlite3 command-line tool,
 * which has to be installed.
 */
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;
using domain::CloudAllocation;
using domain::CloudUpload;
using domain::SharePolicy;

// Has the accepted form, 64 hexadecimal digits, but is no real digest of the test media. The tests
// rely on creation checking only the form, since PNG and MP4 bytes both pass with it.
std::string const checksum = std::string(64, 'a');

// Only the share id varies, so that two uploads can be made to collide on it. The file name
// "assigned.png" differs from the "shot.png" used at creation, which makes it visible that an
// allocation replaces the public file name.
CloudAllocation allocation(std::string share_id = "share-1")
{
    // The values are matched to the fields by position and most are strings, so two of them
    // swapped would still compile. Keep the order in step with CloudAllocation.
    return { "remote-1", "session-1", "upload-secret", 1900000000, "https://cloud.example", "identity-digest", std::move(share_id),
        "share-secret", "single", "https://cloud.example/plan", "assigned.png" };
}

// Runs a separate process, so it sees only what the library has committed. Columns are joined by
// "|" and each row ends in a newline; a NULL prints as nothing, so a single NULL column reads as
// "\n".
std::string sqlite3_tool(fs::path const& database, std::string const& sql)
{
    auto result = velmox::test::run_process({ "sqlite3", "-separator", "|", database.string(), sql });
    if (result.status != 0)
        throw std::runtime_error("sqlite3 failed: " + result.err);
    return result.out;
}

// The members depend on their order: dir is built from temp, and library opens dir. Destruction
// runs backwards, so the library closes before its temporary directory goes.
class LibraryCloud : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path dir = temp / "library";
    Library library = value_or_throw(Library::open(dir));

    // An error becomes an exception, so callers use the upload without checking it. The defaults
    // give a valid 10 by 20 PNG that belongs to no capture.
    CloudUpload create(std::optional<std::string> capture = std::nullopt, SharePolicy const& policy = {},
        std::vector<std::uint8_t> bytes = png_bytes())
    {
        return value_or_throw(library.create_cloud_upload(capture, "shot.png", std::nullopt, policy, bytes, 10, 20, checksum));
    }

    // The returned value is the one from creation, so its status still reads queued although the
    // stored row is uploading. Use its id to read the current state.
    CloudUpload started(std::optional<std::string> capture = std::nullopt, SharePolicy const& policy = {})
    {
        auto upload = create(capture, policy);
        value_or_throw(library.begin_cloud_upload_attempt(upload.id));
        return upload;
    }

    // The id must name an upload that the library can see, because the optional is dereferenced
    // without a check.
    std::string status(std::string const& id)
    {
        return value_or_throw(library.cloud_upload(id))->status;
    }
};

// The steps build on each other, and the queries below have no WHERE clause: they rely on this
// test creating a single upload.
TEST_F(LibraryCloud, LifecycleFromCreationToRetirementAsStored)
{
    auto capture = value_or_throw(library.add(png_bytes(), 1, 1));
    // Sets expiry, passphrase, download and a callout together, so that each can be found again:
    // the callout as JSON in the uploads row, the others in the shares row written on finishing.
    SharePolicy policy { .expires_at = 1900000000, .passphrase_salt = std::string(22, 's'), .passphrase_verifier = std::string(43, 'v'),
        .allow_download = true, .callouts = { { 1, "Here", 0.5, 0.5, 0.1 } } };
    // Title and checksum are passed in untidy form on purpose. Runs of spaces shrink to one and
    // the ends are trimmed, giving "My share", and the upper-case digits are stored in lower case.
    auto upload = value_or_throw(library.create_cloud_upload(capture.id, "shot.png", "  My   share ", policy, png_bytes(), 10, 20,
        std::string(64, 'F')));
    auto database = persistence::database_path(dir).string();
    EXPECT_EQ(upload.status, "queued");
    EXPECT_EQ(upload.attempt_count, 0u);
    EXPECT_EQ(upload.title, "My share");
    EXPECT_EQ(upload.sha256_hex, std::string(64, 'f'));
    EXPECT_EQ(upload.mime_type, "image/png");
    EXPECT_EQ(upload.file, fmt::format("exports/{}.png", upload.export_id));
    EXPECT_EQ(upload.callouts, policy.callouts);
    EXPECT_EQ(upload.remote_url, std::nullopt);
    EXPECT_EQ(upload.share_id, std::nullopt);
    auto const bytes = png_bytes();
    EXPECT_EQ(velmox::test::read_file(value_or_throw(library.cloud_export_path(upload))), std::string(bytes.begin(), bytes.end()));
    // The last column prints 1 because a policy without agent metadata is stored as NULL, not as
    // an empty JSON object.
    EXPECT_EQ(sqlite3_tool(database, "SELECT provider, status, callouts_json, agent_metadata_json IS NULL FROM uploads"),
        "velmox-cloud|queued|[{\"number\":1,\"text\":\"Here\",\"x\":0.5,\"y\":0.5,\"radius\":0.1}]|1\n");

    auto begun = value_or_throw(library.begin_cloud_upload_attempt(upload.id));
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->status, "uploading");
    EXPECT_EQ(begun->attempt_count, 1u);

    // An allocation does not change the status. Its tokens and share id go to the uploads row but
    // its file name goes to the exports row, hence the join.
    value_or_throw(library.record_cloud_allocation(upload.id, allocation()));
    EXPECT_EQ(sqlite3_tool(database, "SELECT u.status, u.upload_token, u.share_token, u.share_id, e.public_filename "
                                     "FROM uploads u JOIN exports e ON e.id = u.export_id"),
        "uploading|upload-secret|share-secret|share-1|assigned.png\n");

    // Finishing drops both tokens and creates the shares row, which takes its id from the
    // allocation and its limits from the policy. The shares row shows the passphrase only as a
    // flag.
    value_or_throw(library.finish_cloud_upload(upload.id, "https://cloud.example/s/1"));
    EXPECT_EQ(sqlite3_tool(database, "SELECT status, remote_url, upload_token IS NULL, share_token IS NULL, last_error IS NULL FROM uploads"),
        "ready|https://cloud.example/s/1|1|1|1\n");
    EXPECT_EQ(sqlite3_tool(database, "SELECT id, url, expires_at, passphrase_protected, allow_download, revoked_at IS NULL FROM shares"),
        "share-1|https://cloud.example/s/1|1900000000|1|1|1\n");

    // The result tells whether this call did the revoking: true the first time, false for the
    // repeat below.
    EXPECT_TRUE(value_or_throw(library.revoke_cloud_share("share-1")));
    auto revoked_at = sqlite3_tool(database, "SELECT revoked_at FROM shares");
    // A bare newline would mean that revoked_at is still NULL.
    EXPECT_NE(revoked_at, "\n");
    // The upload reports the revocation time of its share. The newline is added because the tool
    // ends its row with one.
    EXPECT_EQ(value_or_throw(library.cloud_upload(upload.id))->revoked_at.value_or("") + "\n", revoked_at);
    EXPECT_FALSE(value_or_throw(library.revoke_cloud_share("share-1")));

    // Takes the capture's id, not the upload's. Even a finished upload turns into deleted.
    value_or_throw(library.retire_cloud_uploads(capture.id));
    EXPECT_EQ(sqlite3_tool(database, "SELECT status, upload_token IS NULL, share_token IS NULL, next_attempt_at FROM uploads"), "deleted|1|1|0\n");
    // A revoked share keeps the time of its first revocation.
    EXPECT_EQ(sqlite3_tool(database, "SELECT revoked_at FROM shares"), revoked_at);
    // Retiring again must succeed and change nothing.
    value_or_throw(library.retire_cloud_uploads(capture.id));
    EXPECT_EQ(sqlite3_tool(database, "SELECT count(*) FROM uploads WHERE status = 'deleted'"), "1\n");
}

// No threads are needed: a caller that lost a race finds the row already in another state, and
// that is reproduced here by calling each step from a state it does not accept.
TEST_F(LibraryCloud, EachTransitionHappensOnceWhenCallersRace)
{
    auto upload = create();
    EXPECT_TRUE(value_or_throw(library.begin_cloud_upload_attempt(upload.id)));
    // Losing the race to begin is no error. The call succeeds with an empty optional, just as for
    // an unknown id, and the attempt is not counted twice.
    EXPECT_EQ(value_or_throw(library.begin_cloud_upload_attempt(upload.id)), std::nullopt);
    EXPECT_EQ(value_or_throw(library.begin_cloud_upload_attempt("no-such-upload")), std::nullopt);
    EXPECT_EQ(status(upload.id), "uploading");
    EXPECT_EQ(value_or_throw(library.cloud_upload(upload.id))->attempt_count, 1u);

    // Generic because the calls return different result types; it reduces each to a string that
    // can be compared.
    auto message = [](auto result) { return result ? std::string("success") : result.error().full(); };
    auto queued = create();
    EXPECT_EQ(message(library.record_cloud_allocation(queued.id, allocation())), "cloud upload changed state while recording its allocation");
    // The refused allocation would have renamed the export to "assigned.png". The old name shows
    // that the exports row was not changed either.
    EXPECT_EQ(value_or_throw(library.cloud_upload(queued.id))->public_filename, "shot.png");
    EXPECT_EQ(message(library.clear_cloud_allocation(queued.id)), "cloud upload changed state while clearing an obsolete allocation");
    EXPECT_EQ(message(library.block_cloud_upload(queued.id, "boom")), "cloud upload changed state while recording permanent failure");

    // Without an allocation there is no share to create: the row stays uploading.
    EXPECT_NE(message(library.finish_cloud_upload(upload.id, "https://x")), "success");
    EXPECT_EQ(status(upload.id), "uploading");
    // Finishing looks for an upload in progress first, so a queued one yields the message of an
    // empty query and not one about a changed state. The blocked upload further down gives the
    // same.
    EXPECT_EQ(message(library.finish_cloud_upload(queued.id, "https://x")), "Query returned no rows");

    value_or_throw(library.record_cloud_allocation(upload.id, allocation()));
    // Clearing removes the allocation but leaves the upload in progress, which is why it can still
    // be blocked below.
    value_or_throw(library.clear_cloud_allocation(upload.id));
    auto cleared = value_or_throw(library.cloud_upload(upload.id));
    EXPECT_EQ(cleared->share_id, std::nullopt);
    EXPECT_EQ(cleared->upload_token, std::nullopt);

    std::string long_error(5000, 'e');
    value_or_throw(library.block_cloud_upload(upload.id, long_error));
    auto blocked = value_or_throw(library.cloud_upload(upload.id));
    EXPECT_EQ(blocked->status, "blocked");
    // Error texts are cut to 2048 characters: of the 5000 passed in, the first 2048 remain.
    EXPECT_EQ(blocked->last_error, std::string(2048, 'e'));
    EXPECT_EQ(message(library.block_cloud_upload(upload.id, "again")), "cloud upload changed state while recording permanent failure");
    EXPECT_EQ(message(library.finish_cloud_upload(upload.id, "https://x")), "Query returned no rows");

    // A share id can be published only once.
    auto first = started();
    auto second = started();
    value_or_throw(library.record_cloud_allocation(first.id, allocation("dup")));
    // Recording the same share id twice is accepted. The clash shows only when the second upload
    // finishes, and that failure must leave its row uploading.
    value_or_throw(library.record_cloud_allocation(second.id, allocation("dup")));
    value_or_throw(library.finish_cloud_upload(first.id, "https://x/1"));
    EXPECT_NE(message(library.finish_cloud_upload(second.id, "https://x/2")), "success");
    EXPECT_EQ(status(second.id), "uploading");
}

TEST_F(LibraryCloud, CreationRefusesBadInputAndLeavesNothingBehind)
{
    // The smallest thing needed here to pass as MP4: bytes 4 to 7 spell "ftyp" and the rest are
    // zero. Copying four characters leaves out the literal's terminator.
    std::vector<std::uint8_t> mp4(16, 0);
    std::copy_n("ftyp", 4, mp4.begin() + 4);
    // The defaults are valid, so each case spoils one property and its error can come from nothing
    // else. Designated initialisers must follow the order of these members.
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width = 10;
        std::string checksum = std::string(64, '0');
        std::string filename = "shot.png";
        std::optional<std::string> capture;
        std::string_view error;
    };
    // Near misses are chosen on purpose: the start of a PNG signature cut short, a GIF version
    // that does not exist, and lengths of 63 and 65 around the required 64.
    std::vector<Case> const cases = {
        { .name = "five bytes", .bytes = { 0x89, 'P', 'N', 'G', 0x0D }, .error = "managed sharing accepts only PNG, GIF, or MP4 media" },
        { .name = "jpeg", .bytes = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1 }, .error = "managed sharing accepts only PNG, GIF, or MP4 media" },
        { .name = "webp", .bytes = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ' }, .error = "managed sharing accepts only PNG, GIF, or MP4 media" },
        { .name = "GIF88a", .bytes = { 'G', 'I', 'F', '8', '8', 'a', 0, 0 }, .error = "managed sharing accepts only PNG, GIF, or MP4 media" },
        { .name = "zero width", .bytes = png_bytes(), .width = 0, .error = "managed sharing needs non-zero media dimensions" },
        { .name = "63-digit checksum", .bytes = png_bytes(), .checksum = std::string(63, '0'), .error = "invalid flattened export checksum" },
        { .name = "65-digit checksum", .bytes = png_bytes(), .checksum = std::string(65, '0'), .error = "invalid flattened export checksum" },
        { .name = "checksum with g", .bytes = png_bytes(), .checksum = std::string(63, '0') + "g", .error = "invalid flattened export checksum" },
        { .name = "256-byte filename", .bytes = png_bytes(), .filename = std::string(256, 'n'), .error = "invalid managed-share filename" },
        { .name = "filename with tab", .bytes = png_bytes(), .filename = "a\tb.png", .error = "invalid managed-share filename" },
        { .name = "empty filename", .bytes = png_bytes(), .filename = "", .error = "invalid managed-share filename" },
        { .name = "unknown capture", .bytes = png_bytes(), .capture = "nope", .error = "cannot upload an export for unknown capture nope" },
    };
    for (auto const& c : cases) {
        auto result = library.create_cloud_upload(c.capture, c.filename, std::nullopt, {}, c.bytes, c.width, 20, c.checksum);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().full(), c.error) << c.name;
    }
    // The same refusals for bytes staged beforehand, which take their staged file with them;
    // bytes that are no managed media are refused when staged. A staged export that is
    // dropped unused goes too.
    for (auto const& c : cases) {
        auto staged = library.stage_cloud_export(c.bytes);
        // The media cases end here, as staging itself refuses them. The others have sound bytes
        // and fail only at creation.
        if (!staged) {
            EXPECT_EQ(staged.error().full(), c.error) << c.name;
            continue;
        }
        // Proves that a staged file existed, without which the emptiness check after the refusal
        // would show nothing.
        EXPECT_FALSE(fs::is_empty(dir / "exports")) << c.name;
        // The move hands the staged file over to the call, which must then remove it even when it
        // fails.
        auto result = library.create_cloud_upload(c.capture, c.filename, std::nullopt, {}, c.bytes, c.width, 20, c.checksum, std::move(*staged));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().full(), c.error) << c.name;
        EXPECT_TRUE(fs::is_empty(dir / "exports")) << c.name;
    }
    {
        // The inner scope ends the life of the staged export without any upload having taken it.
        auto const unused = value_or_throw(library.stage_cloud_export(png_bytes()));
        EXPECT_FALSE(fs::is_empty(dir / "exports"));
    }
    EXPECT_TRUE(fs::is_empty(dir / "exports"));

    auto invalid_policy = library.create_cloud_upload(std::nullopt, "a.png", std::nullopt, { .expires_at = 0 }, png_bytes(), 1, 1, checksum);
    ASSERT_FALSE(invalid_policy);
    EXPECT_EQ(invalid_policy.error().full(), "invalid managed-share expiration");

    // A row that cannot be inserted takes its file with it.
    auto other = connect(persistence::database_path(dir));
    // Makes the insert into uploads fail for a reason the library cannot foresee. The export's row
    // and file must vanish as well, so both counts are zero afterwards.
    exec(other, "CREATE TRIGGER refuse BEFORE INSERT ON uploads BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto refused = library.create_cloud_upload(std::nullopt, "a.png", std::nullopt, {}, png_bytes(), 1, 1, checksum);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().full().starts_with("could not persist flattened cloud export: ")) << refused.error().full();
    EXPECT_EQ(integer(other, "SELECT count(*) FROM exports"), 0);
    EXPECT_EQ(integer(other, "SELECT count(*) FROM uploads"), 0);
    // Accepts a missing folder as well as an empty one.
    EXPECT_FALSE(fs::exists(dir / "exports") && !fs::is_empty(dir / "exports"));
    // Without this the creation below would be refused too.
    exec(other, "DROP TRIGGER refuse;");

    // 253 letters plus "/x" make 255 bytes, the longest name accepted. The slash does no harm
    // because the stored file is named after the export id, and the type comes from the bytes, not
    // from the name.
    auto movie = value_or_throw(library.create_cloud_upload(std::nullopt, std::string(253, 'n') + "/x", std::nullopt, {}, mp4, 1, 1, checksum));
    EXPECT_EQ(movie.mime_type, "video/mp4");
    EXPECT_EQ(movie.capture_id, std::nullopt);
    EXPECT_TRUE(movie.file.ends_with(".mp4"));
}

TEST_F(LibraryCloud, ReadersJoinExportsAndParseTheStoredGuidance)
{
    auto capture = value_or_throw(library.add(png_bytes(), 1, 1));
    domain::AgentMetadata metadata { "See the arrow.", { { "a", "arrow", "Arrow", 0, 0, 0.5, 0.5 } } };
    auto older = create(capture.id, { .agent_metadata = metadata });
    EXPECT_EQ(older.agent_metadata, metadata);
    auto newer = create();
    auto other = connect(persistence::database_path(dir));
    // The two uploads are created moments apart, so their times are set a day apart to make the
    // newest-first order certain.
    exec(other, fmt::format("UPDATE uploads SET created = '2026-01-01T00:00:00+00:00' WHERE id = '{}';"
                            "UPDATE uploads SET created = '2026-01-02T00:00:00+00:00' WHERE id = '{}';",
        older.id, newer.id));
    // Deleting a capture keeps its upload, which merely loses the link to it.
    value_or_throw(library.delete_capture(capture.id));
    auto uploads = value_or_throw(library.cloud_uploads());
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].id, newer.id);
    EXPECT_EQ(uploads[1].id, older.id);
    EXPECT_EQ(uploads[1].capture_id, std::nullopt);

    // Another provider's rows and uploads whose export is gone stay invisible.
    exec(other, fmt::format("UPDATE uploads SET provider = 's3' WHERE id = '{}';", newer.id));
    EXPECT_EQ(value_or_throw(library.cloud_upload(newer.id)), std::nullopt);
    EXPECT_EQ(value_or_throw(library.begin_cloud_upload_attempt(newer.id)), std::nullopt);
    exec(other, fmt::format("DELETE FROM exports WHERE id = '{}';", older.export_id));
    // The list is empty for two reasons at once: the newer upload now belongs to another provider,
    // and the older one has lost its export.
    EXPECT_TRUE(value_or_throw(library.cloud_uploads()).empty());

    auto broken = create();
    // The doubled braces are fmt escapes; the stored text is {"anchors":[]}, valid JSON without
    // the required markdown field.
    exec(other, fmt::format("UPDATE uploads SET agent_metadata_json = '{{\"anchors\":[]}}' WHERE id = '{}';", broken.id));
    auto read = library.cloud_upload(broken.id);
    ASSERT_FALSE(read);
    // The number is the column's place in the reading query, so adding or moving columns there
    // changes this text.
    EXPECT_TRUE(read.error().full().starts_with("could not convert column 35: missing field `markdown`")) << read.error().full();
}

// The title is kept on the upload and found by the share id from the allocation. Renaming
// therefore works here before the upload is finished.
TEST_F(LibraryCloud, SharesAreRenamedThroughTheirUpload)
{
    auto upload = started();
    value_or_throw(library.record_cloud_allocation(upload.id, allocation("share-t")));
    value_or_throw(library.set_cloud_share_title("share-t", "Renamed"));
    EXPECT_EQ(value_or_throw(library.cloud_upload(upload.id))->title, "Renamed");
    auto unknown = library.set_cloud_share_title("share-x", "Renamed");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "cannot rename unknown managed share share-x");
}

// The cleaning happens inside Library::open, so the folder is prepared first and the library then
// opened a second time while the fixture's handle is still in use.
TEST_F(LibraryCloud, ReconciliationRemovesOnlyUnreferencedExports)
{
    auto kept = create();
    auto kept_path = value_or_throw(library.cloud_export_path(kept));
    auto orphan = dir / "exports" / "0b5c1a9e-4a8e-4c0e-9a1b-2c3d4e5f6a7b.png";
    velmox::test::write_file(orphan, "orphan");
    // A file still being written before its transaction has a hidden name.
    auto staged = dir / "exports" / ".0b5c1a9e-4a8e-4c0e-9a1b-2c3d4e5f6a7c.png.tmp-1";
    velmox::test::write_file(staged, "staged");
    auto reopened = value_or_throw(Library::open(dir));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(kept_path));
    EXPECT_TRUE(fs::exists(staged));
}

}
}
