/*
 * Checks how opening a library upgrades its SQLite file and which rules the finished schema
 * enforces. The migration tests write a database at a chosen schema version, seed it with rows,
 * run an upgrade and then read the file through another connection or compare its raw bytes.
 * Refused or failing upgrades must leave the file as it was. The rule tests open a fresh library
 * first, then send plain SQL to it and watch how triggers, cascades and constraints respond.
 */
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/library/schema.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;

// A database as an older build left it: the base script and the steps up to `version`.
// Version 4 predates the title columns that the base script already has.
void build_fixture(fs::path const& database, std::int64_t version)
{
    fs::create_directories(database.parent_path());
    auto connection = connect(database);
    // Version 0 stays without tables, so a caller must not seed it.
    if (version == 0)
        return;
    exec(connection, std::string(persistence::base_script()));
    if (version == 4) {
        exec(connection, "ALTER TABLE captures DROP COLUMN title; ALTER TABLE exports DROP COLUMN title;");
    } else {
        // Step n leads from version n to n + 1, so version 7 runs steps 5 and 6 and version 5 runs
        // none. The cap at 13 keeps version 14 from asking for a step past 12, and 1, 2, 3 and -1
        // get the plain base script under a false number.
        for (std::int64_t from = 5; from < std::min<std::int64_t>(version, 13); ++from)
            exec(connection, *persistence::step_script(from));
    }
    exec(connection, fmt::format("PRAGMA user_version={}", version));
}

// Rows that every later step has to carry along.
void seed_fixture(fs::path const& database, std::int64_t version)
{
    auto connection = connect(database);
    insert_capture(connection, { .id = "20260301-100000000-a", .source_app = "Firefox" });
    insert_capture(connection, { .id = "20260301-100000001-b", .kind = "video" });
    // The two providers fill different columns. The migration test compares these exact values
    // later, so change both places together.
    if (version >= 9) {
        exec(connection, R"sql(
            INSERT INTO capture_sources (capture_id, provider, bucket, object_key, region)
                VALUES ('20260301-100000000-a', 's3', 'shots', 'a/b.png', 'eu-west-1');
            INSERT INTO capture_sources (capture_id, provider, path, modified_ns, source_bytes)
                VALUES ('20260301-100000001-b', 'screenshotDirectory', '/home/u/shot.png', 17, 1234);
        )sql");
    }
    if (version >= 7)
        exec(connection, "INSERT INTO capture_tags (capture_id, tag) VALUES ('20260301-100000000-a', 'work')");
}

// The members are initialised in the order written, so temp has to come before the two paths and
// dir before database. With fresh_dir beside dir, a test can delete dir between rounds without
// losing the reference library.
class LibraryMigration : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path fresh_dir = temp / "fresh";
    fs::path dir = temp / "library";
    fs::path database = persistence::database_path(dir);
};

TEST_F(LibraryMigration, EveryOldVersionEndsEqualToAFreshSchema)
{
    value_or_throw(Library::open(fresh_dir));
    auto fresh_connection = connect(persistence::database_path(fresh_dir));
    auto fresh = schema_snapshot(fresh_connection);
    // An empty snapshot on both sides would compare equal, so a floor on its size keeps the later
    // comparison meaningful.
    ASSERT_GT(fresh.size(), 100u);

    for (std::int64_t version : { 0, 4, 5, 6, 7, 8, 9, 10, 11, 12 }) {
        SCOPED_TRACE(fmt::format("from version {}", version));
        fs::remove_all(dir);
        build_fixture(database, version);
        if (version > 0)
            seed_fixture(database, version);

        auto library = Library::open(dir);
        ASSERT_TRUE(library) << library.error().full();
        auto connection = connect(database);
        EXPECT_EQ(integer(connection, "PRAGMA user_version"), 13);
        EXPECT_EQ(schema_snapshot(connection), fresh);
        if (version == 0)
            continue;

        ASSERT_EQ(library->entries.size(), 2u);
        // The full-text rows of captures that predate the search table are filled in.
        EXPECT_EQ(integer(connection, "SELECT count(*) FROM capture_search WHERE capture_search MATCH 'firefox'"), 1);
        if (version < 9)
            continue;
        auto const* s3 = library->entry("20260301-100000000-a");
        auto const* screenshot = library->entry("20260301-100000001-b");
        ASSERT_TRUE(s3 && screenshot);
        EXPECT_EQ(s3->provenance, (domain::CaptureProvenance { domain::CaptureProvenance::S3 { "shots", "a/b.png", "eu-west-1", {}, {} } }));
        EXPECT_EQ(screenshot->provenance, (domain::CaptureProvenance { domain::CaptureProvenance::ScreenshotDirectory { { "/home/u/shot.png", 17, 1234 } } }));
        // Upgrades from 9, 10 and 11 must also yield a screenshot_imports row with the path, time
        // and size of the seeded source row; a fixture already at 12 is not held to that.
        if (version < 12) {
            EXPECT_EQ(integer(connection, "SELECT count(*) FROM screenshot_imports WHERE path = '/home/u/shot.png' AND modified_ns = 17 AND source_bytes = 1234"), 1);
        }
        EXPECT_EQ(integer(connection, "SELECT count(*) FROM capture_search WHERE tags = 'work'"), 1);
    }
}

// Comparing the raw file before and after would reveal even a write that leaves the same rows
// behind.
TEST_F(LibraryMigration, UnsupportedVersionsAreRefusedAndLeftUnchanged)
{
    for (std::int64_t version : { 1, 2, 3, 14, -1 }) {
        SCOPED_TRACE(fmt::format("version {}", version));
        fs::remove_all(dir);
        build_fixture(database, version);
        auto before = velmox::test::read_file(database);

        auto library = Library::open(dir);
        ASSERT_FALSE(library);
        EXPECT_EQ(library.error().full(),
            fmt::format("library schema version {} is not supported by this Velmox build (schema 13); use a compatible "
                        "newer build to open {}; the library was not changed",
                version, database.string()));
        EXPECT_EQ(velmox::test::read_file(database), before);
    }
}

TEST_F(LibraryMigration, AFailingStepLeavesTheFileByteIdentical)
{
    // Starting at 7 means the step from 7 to 8 has run before the next one fails, so equal bytes
    // at the end show that finished steps are undone too.
    build_fixture(database, 7);
    seed_fixture(database, 7);
    {
        // Step 8→9 creates this table, so it fails half-way through the migration.
        auto connection = connect(database);
        exec(connection, "CREATE TABLE capture_sources (capture_id TEXT)");
    }
    auto before = velmox::test::read_file(database);

    auto library = Library::open(dir);
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().full(), fmt::format("could not open {}: table capture_sources already exists", database.string()));
    EXPECT_EQ(velmox::test::read_file(database), before);
    // In its default mode SQLite deletes the rollback journal when a transaction ends properly.
    // One left behind could be replayed at the next open.
    EXPECT_FALSE(fs::exists(dir / "library.sqlite3-journal"));
}

TEST_F(LibraryMigration, AVersionChangedBehindOpenIsRolledBack)
{
    // Open checks the version first; the migration checks it again under the write lock.
    build_fixture(database, 3);
    auto connection = connect(database);
    auto migrated = persistence::migrate(connection);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().full(), "unsupported library database schema version 3");
    // An open transaction would keep holding the write lock, so the refusal has to end it before
    // returning.
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(integer(connection, "PRAGMA user_version"), 3);
}

TEST_F(LibraryMigration, AnUnopenableDatabaseNamesItsPath)
{
    fs::create_directories(database);
    auto library = Library::open(dir);
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().full(), fmt::format("could not open {}: unable to open database file", database.string()));
}

TEST_F(LibraryMigration, ANewDatabaseIsPrivateAndReadableByTheCommandLineTool)
{
    auto library = value_or_throw(Library::open(dir));
    EXPECT_EQ(fs::status(database).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    {
        auto connection = connect(database);
        insert_capture(connection, { .id = "20260301-100000000-a", .source_app = "Terminal" });
    }
    // Needs the sqlite3 program on the machine. It prints one line per statement: the schema
    // version, the integrity result and the id found, where lower-case 'terminal' has to match the
    // stored 'Terminal'.
    auto result = velmox::test::run_process({ "sqlite3", "-batch", database.string(),
        "PRAGMA user_version; PRAGMA integrity_check; SELECT capture_id FROM capture_search WHERE capture_search MATCH 'terminal';" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "13\nok\n20260301-100000000-a\n");
}

// What the tables and triggers keep in step, on a fresh library.
class LibrarySchemaRules : public ::testing::Test {
protected:
    // The connection member is opened before this runs, on a database without a schema. Opening
    // the library here builds the tables, and the connection sees them because SQLite rereads a
    // changed schema before running a statement.
    void SetUp() override
    {
        value_or_throw(Library::open(temp.path()));
        insert_capture(connection, { .id = "c1", .source_app = "Finder" });
    }
    // Joins the searched columns with bars so that a whole row compares as one string, or returns
    // "(none)" when there is no row. In SQL, || with a NULL operand gives NULL, so a result such
    // as "|Finder|||" also proves that unset columns hold empty text.
    std::string search_row(std::string const& id)
    {
        auto statement = value_or_throw(connection.prepare(
            "SELECT title || '|' || source_app || '|' || window_title || '|' || tags || '|' || text FROM capture_search WHERE capture_id = ?"));
        value_or_throw(statement.bind({ id }));
        if (!value_or_throw(statement.step()))
            return "(none)";
        return statement.text(0);
    }

    velmox::test::TempDir temp;
    sqlite::Connection connection = connect(persistence::database_path(temp.path()));
};

TEST_F(LibrarySchemaRules, SearchRowFollowsTitleTagsAndText)
{
    EXPECT_EQ(search_row("c1"), "|Finder|||");
    exec(connection, "UPDATE captures SET title = 'Quarterly report' WHERE id = 'c1'");
    EXPECT_EQ(search_row("c1"), "Quarterly report|Finder|||");

    // Only the searched columns fire a trigger: the bytes update changes one row.
    auto before = integer(connection, "SELECT total_changes()");
    exec(connection, "UPDATE captures SET bytes = 99 WHERE id = 'c1'");
    // total_changes() counts rows written by triggers as well, so a rewritten search row would
    // push the difference above 1.
    EXPECT_EQ(integer(connection, "SELECT total_changes()") - before, 1);

    exec(connection, "INSERT INTO capture_tags VALUES ('c1', 'alpha'), ('c1', 'beta')");
    EXPECT_EQ(search_row("c1"), "Quarterly report|Finder||alpha beta|");
    exec(connection, "INSERT INTO ocr_documents VALUES ('c1', 'hello world', '2026-03-01T10:00:00+00:00', 1)");
    EXPECT_EQ(search_row("c1"), "Quarterly report|Finder||alpha beta|hello world");
    exec(connection, "DELETE FROM capture_tags WHERE tag = 'alpha'; DELETE FROM ocr_documents");
    EXPECT_EQ(search_row("c1"), "Quarterly report|Finder||beta|");

    // Tags are unique per capture without regard to case, so 'BETA' collides with the 'beta' that
    // is still there.
    auto duplicate = connection.execute("INSERT INTO capture_tags VALUES ('c1', 'BETA')");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().full(), "UNIQUE constraint failed: capture_tags.capture_id, capture_tags.tag");
}

TEST_F(LibrarySchemaRules, DeletingACaptureCascadesAndDetaches)
{
    // The cascades need foreign keys switched on for this connection, since SQLite leaves them off
    // by default. A virtual table cannot declare foreign keys, so the search row depends on a
    // trigger instead.
    exec(connection, R"sql(
        INSERT INTO capture_tags VALUES ('c1', 'work');
        INSERT INTO ocr_documents VALUES ('c1', 'text', 't', 1);
        INSERT INTO thumbnails (capture_id, file, updated_at) VALUES ('c1', 'thumbnails/x.thumb-v1.png', 't');
        INSERT INTO annotation_documents VALUES ('c1', '{}', 't');
        INSERT INTO capture_sources (capture_id, provider, path, modified_ns, source_bytes) VALUES ('c1', 'screenshotDirectory', '/a.png', 1, 2);
        INSERT INTO export_jobs (id, capture_id, kind, status, created, updated_at, extension, request_file, output_file)
            VALUES ('j1', 'c1', 'still', 'queued', 't', 't', 'png', 'export-jobs/j1.request.json', 'export-jobs/j1.png');
        DELETE FROM captures WHERE id = 'c1';
    )sql");
    for (auto table : { "capture_tags", "ocr_documents", "thumbnails", "annotation_documents", "capture_sources", "capture_search" })
        EXPECT_EQ(integer(connection, fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
    // An export job outlives its capture: the row stays and only its capture_id becomes NULL.
    EXPECT_EQ(integer(connection, "SELECT count(*) FROM export_jobs WHERE capture_id IS NULL"), 1);
}

TEST_F(LibrarySchemaRules, SourceRowsMustMatchTheirProvider)
{
    struct Case {
        char const* values;
        bool accepted;
    };
    // The values run in the column order of the INSERT below. An s3 row needs its bucket and no
    // path, a screenshotDirectory row takes a path and no bucket. A time of 0 is accepted, -1 is
    // refused.
    Case const cases[] = {
        { "'s3', 'b', 'k', 'r', NULL, NULL, NULL", true },
        { "'s3', 'b', 'k', 'r', '/a.png', NULL, NULL", false },
        { "'s3', NULL, 'k', 'r', NULL, NULL, NULL", false },
        { "'screenshotDirectory', NULL, NULL, NULL, '/a.png', 0, 0", true },
        { "'screenshotDirectory', NULL, NULL, NULL, '/a.png', -1, 0", false },
        { "'screenshotDirectory', 'b', NULL, NULL, '/a.png', 1, 1", false },
        { "'ftp', NULL, NULL, NULL, '/a.png', 1, 1", false },
    };
    for (auto const& c : cases) {
        exec(connection, "DELETE FROM capture_sources");
        auto result = connection.execute(fmt::format(
            "INSERT INTO capture_sources (capture_id, provider, bucket, object_key, region, path, modified_ns, source_bytes) VALUES ('c1', {})",
            c.values));
        EXPECT_EQ(result.has_value(), c.accepted) << c.values;
    }
}

}
}
