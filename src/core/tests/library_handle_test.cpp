#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <thread>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;

std::vector<std::string> ids_of(Library const& library)
{
    std::vector<std::string> ids;
    for (auto const& entry : library.entries)
        ids.push_back(entry.id);
    return ids;
}

class LibraryHandle : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path dir = temp / "library";
    Library library = value_or_throw(Library::open(dir));
    // Another process, as far as SQLite is concerned.
    sqlite::Connection other = connect(persistence::database_path(dir));
};

TEST(LibraryLocation, FollowsHomeAndRefusesAMissingOrRelativeOne)
{
    velmox::test::TempHome home;
    EXPECT_EQ(value_or_throw(Library::dir_path()), home.support_directory() / "library");
    auto library = Library::open();
    ASSERT_TRUE(library) << library.error().full();
    EXPECT_EQ(library->dir, home.support_directory() / "library");
    EXPECT_TRUE(library->entries.empty());
    EXPECT_EQ(library->generation, 0u);

    struct Case {
        char const* home;
        char const* error;
    };
    Case const cases[] = {
        { nullptr, "HOME is not set" },
        { "", "HOME is not set" },
        { "relative/home", "HOME is not an absolute path: relative/home" },
    };
    for (auto const& c : cases) {
        if (c.home)
            ::setenv("HOME", c.home, 1);
        else
            ::unsetenv("HOME");
        auto refused = Library::open();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full(), c.error);
    }
}

TEST_F(LibraryHandle, NewestFirstAcrossTimeZonesAndWithinAMillisecond)
{
    // Inserted in this order; sequence grows with each row.
    insert_capture(other, { .id = "utc-0900", .created = "2026-03-01T09:00:00.000+00:00" });
    // 10:30 at +02:00 is 08:30 UTC: older than the row above although inserted later.
    insert_capture(other, { .id = "cest-1030", .created = "2026-03-01T10:30:00.000+02:00" });
    // 04:00 at -06:00 is 10:00 UTC: the newest instant.
    insert_capture(other, { .id = "cst-0400", .created = "2026-03-01T04:00:00.000-06:00" });
    // One instant written in two zones, then a text that differs only below the
    // millisecond: the later insertion comes first.
    insert_capture(other, { .id = "same-ms-first", .created = "2026-03-01T09:30:00.123+00:00" });
    insert_capture(other, { .id = "same-ms-second", .created = "2026-03-01T11:30:00.123+02:00" });
    insert_capture(other, { .id = "same-ms-third", .created = "2026-03-01T09:30:00.1234+00:00" });
    insert_capture(other, { .id = "unreadable", .created = "yesterday" });

    ASSERT_TRUE(value_or_throw(library.refresh()));
    EXPECT_EQ(ids_of(library), (std::vector<std::string> { "cst-0400", "same-ms-third", "same-ms-second", "same-ms-first", "utc-0900", "cest-1030", "unreadable" }));
}

// A handle for adding captures reads no rows until asked; what it then reads includes its own
// additions, also after the handle moved.
TEST_F(LibraryHandle, ADeferredListIsReadOnFirstUseWithWhatWasAdded)
{
    insert_capture(other, { .id = "old", .created = "2026-03-01T09:00:00.000+00:00" });
    auto deferred = value_or_throw(Library::open_deferred(dir));
    EXPECT_FALSE(deferred.entries.loaded());
    auto const added = value_or_throw(deferred.add(png_bytes(), 8, 8));
    EXPECT_FALSE(deferred.entries.loaded());
    EXPECT_FALSE(value_or_throw(deferred.refresh()));

    Library moved = std::move(deferred);
    EXPECT_EQ(ids_of(moved), (std::vector<std::string> { added.id, "old" }));
    EXPECT_EQ(moved.entries, value_or_throw(Library::open(dir)).entries);
    ASSERT_TRUE(value_or_throw(moved.delete_capture("old")).deleted);
    EXPECT_EQ(ids_of(moved), (std::vector<std::string> { added.id }));
}

TEST_F(LibraryHandle, RefreshSeesOtherConnectionsOnce)
{
    EXPECT_FALSE(value_or_throw(library.refresh()));
    insert_capture(other, { .id = "a", .source_app = "Mail", .source_window_id = 42 });
    ASSERT_TRUE(value_or_throw(library.refresh()));
    EXPECT_EQ(library.generation, 1u);
    ASSERT_EQ(library.entries.size(), 1u);
    auto const& entry = library.entries.front();
    EXPECT_EQ(entry, (domain::Entry { .id = "a", .created = "2026-03-01T10:00:00.000+00:00", .file = "a.png", .width = 640,
                         .height = 480, .bytes = 1234, .kind = domain::CaptureKind::Still, .source_app = "Mail",
                         .source_window_id = 42u }));
    EXPECT_FALSE(value_or_throw(library.refresh()));

    // A tag changes the database but no entry: reloaded, yet the list stays as it was.
    exec(other, "INSERT INTO capture_tags VALUES ('a', 'work')");
    EXPECT_FALSE(value_or_throw(library.refresh()));
    EXPECT_EQ(library.generation, 1u);

    // This connection's own writes leave the data version alone.
    value_or_throw(library.connection.execute("UPDATE captures SET title = 'Mine' WHERE id = 'a'"));
    EXPECT_FALSE(value_or_throw(library.refresh()));

    exec(other, "DELETE FROM captures WHERE id = 'a'");
    ASSERT_NE(library.entry("a"), nullptr);
    EXPECT_EQ(library.entry("missing"), nullptr);
    ASSERT_TRUE(value_or_throw(library.refresh()));
    EXPECT_EQ(library.entry("a"), nullptr);
    EXPECT_EQ(library.generation, 2u);
}

// The provenance lives out of line in an entry; it must still take part in copies and in
// the comparison that decides whether a refresh changed anything.
// entry() keeps an index of positions, while `entries` is changed in place by the library and
// its callers; every lookup must still find what a search of the list finds.
TEST_F(LibraryHandle, EntryFindsWhatTheListHoldsAfterItChangesInPlace)
{
    std::vector<domain::Entry> entries(200);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].id = fmt::format("c{}", i);
    library.entries = std::move(entries);
    auto const agrees = [&](std::string_view id) {
        auto const& list = library.entries.list();
        auto const found = std::ranges::find(list, id, &domain::Entry::id);
        return library.entry(id) == (found == list.end() ? nullptr : &*found);
    };
    auto const all_agree = [&] {
        for (std::size_t i = 0; i < 210; ++i) {
            if (!agrees(fmt::format("c{}", i)))
                return ::testing::AssertionFailure() << "c" << i;
        }
        return agrees("new") ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "new";
    };
    struct Change {
        char const* what;
        std::function<void(std::vector<domain::Entry>&)> apply;
    };
    Change const changes[] {
        { "nothing", [](auto&) {} },
        { "a capture added first", [](auto& list) { list.insert(list.begin(), domain::Entry { .id = "new" }); } },
        { "a capture removed", [](auto& list) { list.erase(list.begin() + 50); } },
        { "two swapped", [](auto& list) { std::swap(list[3], list[120]); } },
        { "an id changed", [](auto& list) { list[7].id = "c205"; } },
        { "all but one removed", [](auto& list) { list.erase(list.begin() + 1, list.end()); } },
    };
    for (auto const& change : changes) {
        change.apply(library.entries.list());
        // Twice: the first pass may make the index again, the second uses it.
        EXPECT_TRUE(all_agree()) << change.what;
        EXPECT_TRUE(all_agree()) << change.what;
    }
}

TEST_F(LibraryHandle, ProvenanceIsPartOfTheEntryValue)
{
    insert_capture(other, { .id = "a" });
    exec(other, "INSERT INTO capture_sources (capture_id, provider, bucket, object_key, region, etag) VALUES ('a', 's3', 'b', 'k', 'r', 'one')");
    ASSERT_TRUE(value_or_throw(library.refresh()));
    auto const s3 = [](std::string etag) { return domain::CaptureProvenance { domain::CaptureProvenance::S3 { "b", "k", "r", std::nullopt, etag } }; };
    ASSERT_EQ(library.entries.size(), 1u);
    EXPECT_EQ(library.entries[0].provenance, s3("one"));

    auto copy = library.entries[0];
    EXPECT_EQ(copy, library.entries[0]);
    std::get<domain::CaptureProvenance::S3>(copy.provenance->source).etag = "changed";
    EXPECT_EQ(library.entries[0].provenance, s3("one"));
    EXPECT_NE(copy, library.entries[0]);
    copy.provenance = std::nullopt;
    EXPECT_NE(copy, library.entries[0]);
    EXPECT_EQ(copy.provenance, std::optional<domain::CaptureProvenance> {});

    // Only the source row changes: the entry differs, so the list is replaced.
    exec(other, "UPDATE capture_sources SET etag = 'two' WHERE capture_id = 'a'");
    ASSERT_TRUE(value_or_throw(library.refresh()));
    EXPECT_EQ(library.entries[0].provenance, s3("two"));
    exec(other, "DELETE FROM capture_sources");
    ASSERT_TRUE(value_or_throw(library.refresh()));
    EXPECT_FALSE(library.entries[0].provenance);
    EXPECT_EQ(library.generation, 3u);
}

TEST_F(LibraryHandle, ABadRowFailsOpenAndRefreshUntilRepaired)
{
    insert_capture(other, { .id = "good" });
    insert_capture(other, { .id = "bad" });
    ASSERT_TRUE(value_or_throw(library.refresh()));
    // Rows an older or broken writer could have left, past the table's own checks.
    exec(other, "PRAGMA ignore_check_constraints=1");
    struct Case {
        char const* damage;
        char const* error;
    };
    Case const cases[] = {
        { "UPDATE captures SET kind = 'gif' WHERE id = 'bad'", "unknown capture kind in library database: gif" },
        { "UPDATE captures SET width = -1 WHERE id = 'bad'", "invalid capture width in library database: number too small to fit in target type" },
        { "UPDATE captures SET height = 4294967296 WHERE id = 'bad'", "invalid capture height in library database: number too large to fit in target type" },
        { "UPDATE captures SET bytes = -5 WHERE id = 'bad'", "invalid capture size in library database: number too small to fit in target type" },
        { "UPDATE captures SET source_window_id = -1 WHERE id = 'bad'", "invalid source window id in library database: number too small to fit in target type" },
        { "UPDATE captures SET file = '../x.png' WHERE id = 'bad'", "unsafe capture path in library for bad: invalid library-relative path ../x.png" },
        { "INSERT INTO capture_sources (capture_id, provider) VALUES ('bad', 'ftp')", "unknown capture source provider in library database: ftp" },
        { "INSERT INTO capture_sources (capture_id, provider, object_key, region) VALUES ('bad', 's3', 'k', 'r')", "S3 source bucket is missing" },
        { "INSERT INTO capture_sources (capture_id, provider, bucket, object_key, region) VALUES ('bad', 's3', ' ', 'k', 'r')", "S3 provenance bucket cannot be empty" },
        { "INSERT INTO capture_sources (capture_id, provider, path, modified_ns, source_bytes) VALUES ('bad', 'screenshotDirectory', '/a.png', -1, 0)", "number too small to fit in target type" },
    };
    auto const good_entries = library.entries;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.damage);
        exec(other, c.damage);
        auto opened = Library::open(dir);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().full(), c.error);
        auto refreshed = library.refresh();
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().full(), c.error);
        EXPECT_EQ(library.entries, good_entries);

        exec(other, "UPDATE captures SET kind = 'still', width = 640, height = 480, bytes = 1234, source_window_id = NULL, file = 'bad.png' WHERE id = 'bad'; DELETE FROM capture_sources;");
        auto repaired = Library::open(dir);
        ASSERT_TRUE(repaired) << repaired.error().full();
        EXPECT_EQ(repaired->entries.size(), 2u);
        // Back to what it was: reloaded, yet no change to the list.
        EXPECT_FALSE(value_or_throw(library.refresh()));
    }
}

// A deferred open skips its scan of the rows only while the file is as the last check left
// it: whatever another writer did since is found.
TEST_F(LibraryHandle, ADeferredOpenFindsADamagedRowWrittenSinceTheLastCheck)
{
    insert_capture(other, { .id = "good" });
    insert_capture(other, { .id = "bad" });
    exec(other, "PRAGMA ignore_check_constraints=1");
    auto const damage = [&] { exec(other, "UPDATE captures SET width = -1 WHERE id = 'bad'"); };
    struct Case {
        char const* name;
        std::function<void()> since_check;
    };
    Case const cases[] = {
        { "after a clean close", [&] { value_or_throw(Library::open_deferred(dir)); damage(); } },
        { "while a library was open", [&] { auto open = value_or_throw(Library::open_deferred(dir)); damage(); } },
        // A write-ahead log leaves the file's change counter alone.
        { "through a write-ahead log", [&] { exec(other, "PRAGMA journal_mode=WAL"); value_or_throw(Library::open_deferred(dir)); damage(); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.since_check();
        auto opened = Library::open_deferred(dir);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().full(), "invalid capture width in library database: number too small to fit in target type");
        exec(other, "UPDATE captures SET width = 640 WHERE id = 'bad'");
        ASSERT_TRUE(Library::open_deferred(dir));
    }
}

// One of the two openers, in a child process started by the test below.
void open_as_child(fs::path const& base, char const* name)
{
    // Both children wait for each other so that their opens overlap.
    auto ready = [&](std::string_view child) { return fs::exists(base.parent_path() / fmt::format("ready-{}", child)); };
    velmox::test::write_file(base.parent_path() / fmt::format("ready-{}", name), "");
    for (int i = 0; i < 30000 && !(ready("1") && ready("2")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto library = Library::open(base);
    ASSERT_TRUE(library) << library.error().full();
    EXPECT_EQ(library->connection.query_integer("PRAGMA user_version").value_or(-1), 13);
}

TEST(LibraryTwoProcesses, SeparateProcessesOpenANewLibraryAtOnce)
{
    if (char const* child_dir = std::getenv("VELMOX_TEST_LIBRARY_DIR")) {
        open_as_child(child_dir, std::getenv("VELMOX_TEST_CHILD"));
        return;
    }
    velmox::test::TempDir temp;
    auto dir = temp / "library";
    // Both openers find the same orphaned exports; neither may fail on the other's removals.
    for (int i = 0; i < 50; ++i)
        velmox::test::write_file(dir / "exports" / fmt::format("6f9619ff-8b86-d011-b42d-00c04fc9{:04x}.gif", i), "gif");
    auto self = fs::read_symlink("/proc/self/exe").string();
    velmox::test::ProcessResult results[2];
    std::thread children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = std::thread([&, i] {
            velmox::test::RunOptions options;
            options.environment = { { "VELMOX_TEST_LIBRARY_DIR", dir.string() }, { "VELMOX_TEST_CHILD", std::to_string(i + 1) } };
            results[i] = velmox::test::run_process({ self, "--gtest_filter=LibraryTwoProcesses.SeparateProcessesOpenANewLibraryAtOnce" }, options);
        });
    }
    for (auto& child : children)
        child.join();
    for (auto const& result : results)
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    auto connection = connect(persistence::database_path(dir));
    EXPECT_EQ(integer(connection, "PRAGMA user_version"), 13);
    EXPECT_EQ(integer(connection, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), 8);
    EXPECT_TRUE(fs::is_empty(dir / "exports"));
}

}
}
