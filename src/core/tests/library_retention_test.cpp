/*
 * Checks that adding a capture trims the library to its retention limits as part of the same
 * change. Each table case fills a fresh library through a second database connection, reloads it,
 * sets the limits and adds one capture. The survivors are then compared in the database, in the
 * entries held in memory and on disk. Two more tests cover a capture that is too old on arrival
 * and a sweep that fails, which has to undo the insert.
 */
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <chrono>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;

constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();

struct Existing {
    std::string id;
    std::int64_t age_seconds = 60; // before now
    // Goes into the database row only; the file written for it always has three bytes. The sweep
    // therefore adds up stored sizes, which makes huge values testable.
    std::int64_t bytes = 10;
    std::optional<std::string> protection; // the tag as stored, when protected
    std::optional<std::string> created;    // stored as is instead of the age
};

struct Case {
    std::string name;
    // In the braces below, the values stand for the number of captures, the age in days and the
    // total bytes, in that order. An empty one sets no limit.
    config::RetentionPreferences limits;
    std::size_t new_bytes = 10;
    std::vector<Existing> existing; // any order; the list order comes from the times
    std::set<std::string> removed;  // "new" is the capture the sweep runs for
};

std::string created_ago(std::int64_t seconds)
{
    // The tick of `system_clock` depends on the standard library, so the time is cast to
    // nanoseconds explicitly.
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return domain::rfc3339(filename::OffsetDateTime::in_local_zone(now - std::chrono::seconds(seconds)));
}

constexpr char const* protect = "__velmox:retention-protected";

TEST(LibraryRetention, TheSweepKeepsTheNewestWithinEveryLimit)
{
    // Protected captures stay and use up no place: with a limit of 3, the new one, a and c fill it
    // while b stays as a fourth. For size, 60 + 50 breaks 100 at a, and b goes too although 60 +
    // 10 would fit. In the saturation row, 10 plus twice the largest int64 is 2^64 + 8, which
    // would wrap to 8 and seem to fit. The ages lie 100 seconds either side of a day, so a slow
    // run does not tip them.
    Case const cases[] = {
        { "no limit", {}, 10, { { "a", 10 }, { "b", 999'999'999 } }, {} },
        { "count", { 3, {}, {} }, 10, { { "a", 10 }, { "b", 20 }, { "c", 30 }, { "d", 40 } }, { "c", "d" } },
        { "count with one protected", { 3, {}, {} }, 10, { { "a", 10 }, { "b", 20, 10, protect }, { "c", 30 }, { "d", 40 } }, { "d" } },
        { "protected anywhere in the order", { 1, {}, {} }, 10, { { "a", 10 }, { "b", 20, 10, protect }, { "c", 30, 10, protect } }, { "a" } },
        { "only protected ones", { 1, 1, 1 }, 10, { { "a", 10 * 86'400, 500, protect }, { "b", 20 * 86'400, 500, protect } }, {} },
        { "protection in another case", { 1, {}, {} }, 10, { { "a", 10, 10, "__VELMOX:Retention-PROTECTED" } }, {} },
        { "newest kept however large", { {}, {}, 100 }, 500, { { "a", 10, 10 }, { "b", 20, 10 } }, { "a", "b" } },
        { "the first that breaks the size ends the run", { {}, {}, 100 }, 60, { { "a", 10, 50 }, { "b", 20, 10 } }, { "a", "b" } },
        { "size sums saturate", { {}, {}, std::numeric_limits<std::uint64_t>::max() - 1 }, 10,
            { { "a", 10, int64_max }, { "b", 20, int64_max }, { "c", 30, 1 } }, { "b", "c" } },
        { "age", { {}, 1, {} }, 10, { { "a", 86'300 }, { "b", 86'500 }, { "c", 90'000 } }, { "b", "c" } },
        { "an unreadable time is never too old", { {}, 1, {} }, 10, { { "a", 86'300 }, { "b", 0, 10, {}, "last tuesday" } }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        velmox::test::TempDir temp;
        auto dir = temp / "library";
        auto library = value_or_throw(Library::open(dir));
        auto other = connect(persistence::database_path(dir));
        for (auto const& existing : c.existing) {
            insert_capture(other, { .id = existing.id, .created = existing.created.value_or(created_ago(existing.age_seconds)), .bytes = existing.bytes });
            if (existing.protection)
                value_or_throw(other.execute("INSERT INTO capture_tags (capture_id, tag) VALUES (?1, ?2)", { existing.id, *existing.protection }));
            velmox::test::write_file(dir / (existing.id + ".png"), "png");
            // The pointer file and the thumbnail belong to the capture and have to go or stay
            // together with its image.
            velmox::test::write_file(dir / (existing.id + ".pointer.json"), "[]");
            velmox::test::write_file(dir / "thumbnails" / (existing.id + ".thumb-v1.png"), "thumb");
            value_or_throw(other.execute("INSERT INTO thumbnails (capture_id, file, width, height, updated_at) VALUES (?1, ?2, 1, 1, 'x')",
                { existing.id, "thumbnails/" + existing.id + ".thumb-v1.png" }));
        }
        // The rows were written past the library, so it has to load them first. The generation is
        // read afterwards, so the check below counts the add alone.
        value_or_throw(library.refresh());
        auto generation = library.generation;
        library.retention = c.limits;
        auto added = value_or_throw(library.add(png_bytes(c.new_bytes), 1, 1));
        // The insert and all its removals count as one change.
        EXPECT_EQ(library.generation, generation + 1);

        std::set<std::string> remaining;
        auto rows = value_or_throw(other.prepare("SELECT id FROM captures"));
        // The id of the added capture is not known beforehand, so it is mapped to the "new" used
        // in the tables.
        while (value_or_throw(rows.step()))
            remaining.insert(rows.text(0) == added.id ? "new" : rows.text(0));
        std::set<std::string> expected { "new" };
        for (auto const& existing : c.existing) {
            if (!c.removed.contains(existing.id))
                expected.insert(existing.id);
        }
        EXPECT_EQ(remaining, expected);
        // The entries in memory have to match without another refresh.
        std::set<std::string> listed;
        for (auto const& entry : library.entries)
            listed.insert(entry.id == added.id ? "new" : entry.id);
        EXPECT_EQ(listed, expected);
        for (auto const& existing : c.existing) {
            bool kept = !c.removed.contains(existing.id);
            EXPECT_EQ(fs::exists(dir / (existing.id + ".png")), kept) << existing.id;
            EXPECT_EQ(fs::exists(dir / (existing.id + ".pointer.json")), kept) << existing.id;
            EXPECT_EQ(fs::exists(dir / "thumbnails" / (existing.id + ".thumb-v1.png")), kept) << existing.id;
        }
        // The test inserts one thumbnail row for each existing capture and none for the new one,
        // hence one fewer than the survivors. The search table covers the new one as well.
        EXPECT_EQ(integer(other, "SELECT count(*) FROM thumbnails"), static_cast<std::int64_t>(expected.size() - 1));
        EXPECT_EQ(integer(other, "SELECT count(*) FROM capture_search"), static_cast<std::int64_t>(expected.size()));
    }
}

TEST(LibraryRetention, ACaptureOlderThanTheLimitIsRemovedByItsOwnInsert)
{
    velmox::test::TempDir temp;
    auto dir = temp / "library";
    auto library = value_or_throw(Library::open(dir));
    library.retention.max_age_days = 1;
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto old = filename::OffsetDateTime::in_local_zone(now - std::chrono::days(2));
    // The capture is dated two days back against a limit of one day. Being the newest protects it
    // from the size limit in the table above, but not from the age limit. The call still succeeds
    // and returns the entry.
    auto entry = value_or_throw(library.add_with_provenance(png_bytes(), 1, 1, {}, std::nullopt, old));
    // The first ten characters are the date.
    EXPECT_TRUE(entry.created.starts_with(domain::rfc3339(old).substr(0, 10)));
    EXPECT_TRUE(library.entries.empty());
    EXPECT_EQ(library.generation, 1u);
    EXPECT_FALSE(fs::exists(dir / entry.file));
    // Opening the library again reads the database, which shows that the row is gone there and not
    // just in memory.
    EXPECT_TRUE(value_or_throw(Library::open(dir)).entries.empty());
}

TEST(LibraryRetention, AFailedSweepRollsTheInsertBack)
{
    velmox::test::TempDir temp;
    auto dir = temp / "library";
    auto library = value_or_throw(Library::open(dir));
    auto other = connect(persistence::database_path(dir));
    insert_capture(other, { .id = "odd", .kind = "still" });
    // The row goes in with a valid kind first, and is changed once this connection ignores CHECK
    // constraints.
    exec(other, "PRAGMA ignore_check_constraints=1; UPDATE captures SET kind = 'gif'");
    // Ten is well above the two captures, so the error comes from reading the odd row and not from
    // removing anything.
    library.retention.max_entries = 10;
    auto added = library.add(png_bytes(), 1, 1);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().full(), "unknown capture kind in library database: gif");
    // The one row left is the odd one, and the generation below has not moved because nothing was
    // committed.
    EXPECT_EQ(integer(other, "SELECT count(*) FROM captures"), 1);
    EXPECT_EQ(library.generation, 0u);
}

}
}
