/*
 * Adds, files, titles and deletes captures in a real library folder, where a database holds the
 * rows and the capture files lie beside it. The Library under test keeps its own list of entries,
 * a second connection to the same database plays another process, and a reopened Library shows
 * what was really stored. Row, file and list have to agree throughout: a failed addition leaves
 * none of them behind, and a deletion removes them together. Two tests need /dev/shm on another
 * file system, and one runs itself again in child processes.
 */
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;

// Members are built from top to bottom and destroyed in reverse, so their order matters. The
// library must create the database before the second connection joins it, and both must be closed
// before the temporary folder is removed.
class LibraryAdd : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path dir = temp / "library";
    Library library = value_or_throw(Library::open(dir));
    sqlite::Connection other = connect(persistence::database_path(dir));

    // Reads through the second connection, so it sees committed rows and not what the library has
    // pending.
    std::int64_t rows(std::string const& sql) { return integer(other, sql); }
};

TEST_F(LibraryAdd, BytesBecomeANewestFirstEntryWithItsFileAndRow)
{
    auto png = png_bytes(300);
    auto first = value_or_throw(library.add(png, 640, 480));
    auto second = value_or_throw(library.add(png_bytes(10), 1, 2));

    // Eight digits, nine digits and 32 hexadecimal digits. The cleanup test at the end builds
    // names of this form by hand, so the two must change together.
    EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9]{8}-[0-9]{9}-[0-9a-f]{32}"))) << first.id;
    EXPECT_EQ(first.file, first.id + ".png");
    EXPECT_EQ(first.bytes, 300u);
    EXPECT_EQ(first.title, std::nullopt);
    EXPECT_TRUE(std::regex_search(first.created, std::regex("[+-][0-9]{2}:[0-9]{2}$"))) << first.created;
    EXPECT_EQ(velmox::test::read_file(dir / first.file), std::string(png.begin(), png.end()));
    struct stat status { };
    ASSERT_EQ(::stat((dir / first.file).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    ASSERT_EQ(library.entries.size(), 2u);
    // The list runs from newest to oldest while sequence counts upwards: the second capture is at
    // index 0 and has sequence 2.
    EXPECT_EQ(library.entries[0], second);
    EXPECT_EQ(library.generation, 2u);
    EXPECT_EQ(rows(fmt::format("SELECT sequence FROM captures WHERE id = '{}'", second.id)), 2);
    // Another process sees exactly what this one holds.
    auto reopened = value_or_throw(Library::open(dir));
    EXPECT_EQ(reopened.entries, library.entries);
    EXPECT_FALSE(value_or_throw(library.refresh()));
}

TEST_F(LibraryAdd, MetadataAndProvenanceAreStoredAndAnImportIsRecordedOnce)
{
    auto shot = temp / "Screenshot 1.png";
    velmox::test::write_file(shot, "shot");
    auto of_file = value_or_throw(domain::ScreenshotProvenance::of_file(shot));
    domain::CaptureProvenance provenance { domain::CaptureProvenance::ScreenshotDirectory { of_file.provenance } };
    CaptureMetadata metadata { "Terminal", "bash — 80×24", 77 };

    auto entry = value_or_throw(library.add_with_provenance(png_bytes(), 5, 6, metadata, provenance, of_file.created));
    EXPECT_EQ(entry.source_app, "Terminal");
    EXPECT_EQ(entry.window_title, "bash — 80×24");
    EXPECT_EQ(entry.source_window_id, 77u);
    EXPECT_EQ(value_or_throw(Library::open(dir)).entries.front(), entry);

    // The same path and modification time mean the same version of the file. The refusal has an
    // error type of its own, so a caller can tell it from a real failure, and it must leave
    // neither a second row nor a second file.
    auto again = library.add_with_provenance(png_bytes(), 5, 6, metadata, provenance, of_file.created);
    ASSERT_FALSE(again);
    EXPECT_TRUE(domain::ScreenshotAlreadyImported::is(again.error())) << again.error().full();
    EXPECT_EQ(rows("SELECT count(*) FROM captures"), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2); // database and one capture

    // A changed file is a new version: it is imported and the import row follows it.
    provenance.source = domain::CaptureProvenance::ScreenshotDirectory { { of_file.provenance.path, of_file.provenance.modified_ns + 1, 4 } };
    value_or_throw(library.add_with_provenance(png_bytes(), 5, 6, metadata, provenance, of_file.created));
    // One nanosecond more in modified_ns was enough for a new version. Both captures stay, as the
    // row count of 2 below shows, but the path still has a single import row.
    auto imports = value_or_throw(library.screenshot_imports());
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].modified_ns, of_file.provenance.modified_ns + 1);

    // An invalid provenance is refused before anything is written.
    domain::CaptureProvenance blank { domain::CaptureProvenance::S3 { " ", "key", "eu-west-1", {}, {} } };
    auto refused = library.add_with_provenance(png_bytes(), 5, 6, {}, blank, of_file.created);
    ASSERT_FALSE(refused);
    // The bucket given is one space, so blank text counts as empty.
    EXPECT_EQ(refused.error().full(), "S3 provenance bucket cannot be empty");
    EXPECT_EQ(rows("SELECT count(*) FROM captures"), 2);

    // A file this program saved into the folder is never imported back.
    auto saved = temp / "Saved.png";
    velmox::test::write_file(saved, "saved");
    // Recording the file beforehand is what makes the import below fail, with the same error as a
    // repeated import.
    value_or_throw(library.record_exported_file(saved));
    auto saved_of = value_or_throw(domain::ScreenshotProvenance::of_file(saved));
    domain::CaptureProvenance saved_provenance { domain::CaptureProvenance::ScreenshotDirectory { saved_of.provenance } };
    auto back = library.add_with_provenance(png_bytes(), 1, 1, {}, saved_provenance, saved_of.created);
    ASSERT_FALSE(back);
    EXPECT_TRUE(domain::ScreenshotAlreadyImported::is(back.error()));
}

TEST_F(LibraryAdd, FilingMovesTheFileAndItsPointerTrackIn)
{
    struct Case {
        std::string name;
        bool recording;
        std::string extension;
    };
    // A name without an extension gets mp4 for a recording and png for a still. The dot ending
    // "odd." is an extension with nothing after it and is kept, so the filed name ends in a dot.
    // The dot that starts ".hidden" belongs to the name and is no extension, so it gets png.
    Case const cases[] = {
        { "recording.mov", true, "mov" },
        { "capture", true, "mp4" },
        { "shot", false, "png" },
        { "odd.", true, "" },
        { ".hidden", false, "png" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = temp / c.name;
        velmox::test::write_file(source, "movie bytes");
        auto sidecar = source;
        // replace_extension supplies the dot and swaps the last extension: recording.mov becomes
        // recording.pointer.json, and capture becomes capture.pointer.json. The library is given
        // the movie's path alone and has to work out this name itself.
        sidecar.replace_extension("pointer.json");
        velmox::test::write_file(sidecar, "[]");
        auto entry = value_or_throw(library.add_file_with_metadata(source, c.recording, 1920, 1080, { "QuickTime", {}, {} }));
        EXPECT_EQ(entry.file, fmt::format("{}.{}", entry.id, c.extension));
        EXPECT_EQ(entry.kind, c.recording ? domain::CaptureKind::Video : domain::CaptureKind::Still);
        EXPECT_EQ(entry.bytes, 11u);
        EXPECT_FALSE(fs::exists(source));
        EXPECT_FALSE(fs::exists(sidecar));
        auto filed = dir / entry.file;
        EXPECT_EQ(velmox::test::read_file(filed), "movie bytes");
        filed.replace_extension("pointer.json");
        EXPECT_EQ(velmox::test::read_file(filed), "[]");
    }

    auto missing = library.add_file_with_metadata(temp / "gone.mov", true, 1, 1, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, fmt::format("could not file {}", (temp / "gone.mov").string()));
}

TEST_F(LibraryAdd, ASidecarThatCannotMoveLeavesTheRecordingWhereItWas)
{
    // Across file systems a move is a copy, and a directory in the sidecar's place cannot
    // be copied as a file.
    struct stat here { }, there { };
    // Within one file system a rename would move even a directory, nothing would fail, and the
    // test would have nothing to check.
    if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the library";
    auto outside = fs::path("/dev/shm") / fmt::format("velmox-library-test-{}", ::getpid());
    // A failed ASSERT returns from the test at once. The destructor still clears this folder,
    // which lies outside the fixture's temporary one.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup { outside };
    auto source = outside / "recording.mov";
    velmox::test::write_file(source, "movie");
    fs::create_directories(outside / "recording.pointer.json" / "inside");
    auto failed = library.add_file_with_metadata(source, true, 1, 1, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "could not file recording pointer sidecar");
    // The failure of the track undoes the whole filing: the movie is at its source, and neither
    // the database nor the list knows of it.
    EXPECT_EQ(velmox::test::read_file(source), "movie");
    EXPECT_EQ(rows("SELECT count(*) FROM captures"), 0);
    EXPECT_TRUE(library.entries.empty());
}

// From another file system a recording is copied in, which may take seconds; other
// processes' captures must not wait for that copy (and fail with "database is locked" after
// the busy timeout), so the write lock is taken only once the movie is in place.
TEST_F(LibraryAdd, AMovieCopiedFromAnotherFileSystemHoldsNoWriteLockWhileItCopies)
{
    std::string pattern = "/dev/shm/velmox-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string, and the
    // cleanup below must take its path from pattern after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup { pattern };
    struct stat shm { }, library_folder { };
    ASSERT_EQ(::stat(cleanup.path.c_str(), &shm), 0);
    ASSERT_EQ(::stat(dir.c_str(), &library_folder), 0);
    if (shm.st_dev == library_folder.st_dev)
        GTEST_SKIP() << "the library is on the same file system as /dev/shm";

    // 200 times 2^20 is 209715200 bytes. The loop below has to catch the copy midway, and a small
    // movie could be finished before it looks.
    constexpr std::size_t movie_size = 200u << 20;
    auto const movie = cleanup.path / "recording.mp4";
    velmox::test::write_file(movie, std::string(movie_size, 'm'));
    // Without a timeout BEGIN IMMEDIATE fails at once when the write lock is held. With one, the
    // attempt could wait until the lock was free and so hide that it had been held.
    value_or_throw(other.set_busy_timeout(0));

    std::atomic<bool> filed = false;
    std::optional<Result<domain::Entry>> result;
    // Until the join this thread has the library to itself, and the main thread uses the other
    // connection and the folder. result is set before filed and read after the join, so it needs
    // no lock.
    std::thread filing([&] {
        result = library.add_file_with_metadata(movie, true, 640, 480, {});
        filed = true;
    });
    // A partial copy in the library folder before and after the attempt: the attempt was made
    // while the copy ran.
    auto partial_copy = [&]() -> std::optional<std::uintmax_t> {
        std::error_code error;
        for (auto const& item : fs::directory_iterator(dir, error)) {
            if (item.path().extension() != ".mp4")
                continue;
            auto const size = fs::file_size(item.path(), error);
            if (!error && size < movie_size)
                return size;
        }
        return std::nullopt;
    };
    // Empty until an attempt is known to have run during the copy, then true if that attempt got
    // the lock. The checks below keep the two apart, since a copy that was not observed proves
    // nothing.
    std::optional<bool> written_meanwhile;
    while (!filed && !written_meanwhile) {
        if (!partial_copy())
            continue;
        // BEGIN IMMEDIATE asks for the write lock right away, where a plain BEGIN would put it off
        // until the first write. The rollback gives the lock back, because the filing thread needs
        // it for its own row.
        auto const began = other.execute("BEGIN IMMEDIATE");
        if (began)
            value_or_throw(other.execute("ROLLBACK"));
        // If the copy is complete by now, the attempt may have met the insert, where a held lock
        // is expected. Its outcome is then dropped and the loop goes round again.
        if (partial_copy())
            written_meanwhile = began.has_value();
    }
    filing.join();
    ASSERT_TRUE(result && *result) << (result ? result->error().full() : "no result");
    ASSERT_TRUE(written_meanwhile) << "the copy was never seen in progress";
    EXPECT_TRUE(*written_meanwhile);
    EXPECT_EQ((*result)->bytes, movie_size);
    EXPECT_EQ(fs::file_size(dir / (*result)->file), movie_size);
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_EQ(rows("SELECT count(*) FROM captures WHERE kind = 'video'"), 1);
}

TEST_F(LibraryAdd, AFailedInsertTakesItsFileAwayAgain)
{
    // Another process holds a broken row that the sweep must decode: the insert rolls back.
    insert_capture(other, { .id = "bad", .kind = "still" });
    exec(other, "PRAGMA ignore_check_constraints=1; UPDATE captures SET width = -1 WHERE id = 'bad'");
    // Setting a limit makes an addition look at the stored captures. Two rows against a limit of 5
    // leave nothing to remove, yet the row with width -1 is still decoded and fails.
    library.retention.max_entries = 5;
    auto source = temp / "recording.mov";
    velmox::test::write_file(source, "movie");
    velmox::test::write_file(temp / "recording.pointer.json", "[]");
    auto filed = library.add_file_with_metadata(source, true, 1, 1, {});
    ASSERT_FALSE(filed);
    EXPECT_EQ(filed.error().message, "invalid capture width in library database");
    // A filed movie has to be at the caller's path again together with its track. Bytes passed to
    // add below have no source, so there it is enough that no new file remains.
    EXPECT_EQ(velmox::test::read_file(source), "movie");
    EXPECT_EQ(velmox::test::read_file(temp / "recording.pointer.json"), "[]");

    auto added = library.add(png_bytes(), 1, 1);
    ASSERT_FALSE(added);
    EXPECT_EQ(rows("SELECT count(*) FROM captures"), 1);
    // The prefix also admits the companion files SQLite may keep beside the database, such as a
    // write-ahead log.
    for (auto const& item : fs::directory_iterator(dir))
        EXPECT_TRUE(item.path().filename().string().starts_with("library.sqlite3")) << item.path();
}

TEST_F(LibraryAdd, DeletionRemovesRowsFirstAndFilesAfterTheCommit)
{
    // The first capture gets a document, a thumbnail, a tag and an export job, so that its
    // deletion has dependents to deal with. The second shows that a neighbour is left alone.
    auto entry = value_or_throw(library.add(png_bytes(), 4, 4));
    auto keep = value_or_throw(library.add(png_bytes(), 4, 4));
    value_or_throw(library.set_doc(entry.id, R"({"shapes":[]})"));
    auto thumbnail = value_or_throw(library.store_thumbnail(entry.id, png_bytes(), 2, 2));
    value_or_throw(library.set_capture_tags(entry.id, { "work" }));
    auto job = value_or_throw(library.queue_export_job(entry.id, domain::ExportJobKind::Still, "png", png_bytes()));
    // Taken after the setup, since additions raise the counter too. The deletion then counts as
    // one step, however many tables it touches.
    auto generation = library.generation;

    auto deleted = value_or_throw(library.delete_capture(entry.id));
    EXPECT_TRUE(deleted.deleted);
    EXPECT_TRUE(deleted.warnings.empty());
    EXPECT_EQ(library.generation, generation + 1);
    EXPECT_EQ(library.entry(entry.id), nullptr);
    EXPECT_NE(library.entry(keep.id), nullptr);
    EXPECT_FALSE(fs::exists(dir / entry.file));
    EXPECT_FALSE(fs::exists(dir / thumbnail.file));
    for (auto table : { "annotation_documents", "thumbnails", "capture_tags", "capture_search" })
        EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM {} WHERE capture_id = '{}'", table, entry.id)), 0) << table;
    // Its export job stays, detached from the capture.
    EXPECT_EQ(value_or_throw(library.export_job(job.id))->capture_id, std::nullopt);

    // Deleting an id that is already gone is no error: it reports false and leaves the generation
    // as it was.
    auto twice = value_or_throw(library.delete_capture(entry.id));
    EXPECT_FALSE(twice.deleted);
    EXPECT_EQ(library.generation, generation + 1);

    // A capture whose file is already gone is deleted without a warning.
    fs::remove(dir / keep.file);
    auto gone = value_or_throw(library.delete_capture(keep.id));
    EXPECT_TRUE(gone.deleted);
    EXPECT_TRUE(gone.warnings.empty());
}

TEST_F(LibraryAdd, TitlesAndDocuments)
{
    auto entry = value_or_throw(library.add(png_bytes(), 4, 4));
    // Outer spaces are trimmed and inner runs shrink to one. A title with nothing left becomes
    // absent and is stored as NULL, not as an empty string.
    EXPECT_EQ(value_or_throw(library.set_title(entry.id, "  Quarterly   report ")), "Quarterly report");
    EXPECT_EQ(library.entry(entry.id)->title, "Quarterly report");
    EXPECT_EQ(value_or_throw(Library::open(dir)).entries.front().title, "Quarterly report");
    EXPECT_EQ(value_or_throw(library.search_captures("quarter", {})).size(), 1u);
    EXPECT_EQ(value_or_throw(library.set_title(entry.id, "   ")), std::nullopt);
    EXPECT_EQ(rows("SELECT count(*) FROM captures WHERE title IS NULL"), 1);

    struct Case {
        std::string id;
        std::string title;
        std::string error;
    };
    // A tab inside a title is refused, not folded into a space like the runs above.
    Case const cases[] = {
        { entry.id, "a\tb", "capture titles cannot contain control characters" },
        { "nope", "Title", "cannot title unknown capture nope" },
    };
    for (auto const& c : cases) {
        auto failed = library.set_title(c.id, c.title);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().full(), c.error);
    }
    // A capture another process added is titled in the database, but this list lacks it.
    insert_capture(other, { .id = "elsewhere" });
    auto lost = library.set_title("elsewhere", "x");
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().full(), "capture index lost elsewhere");

    EXPECT_EQ(value_or_throw(library.doc(entry.id)), std::nullopt);
    value_or_throw(library.set_doc(entry.id, "{\"v\":1}"));
    value_or_throw(library.set_doc(entry.id, "{\"v\":2, \"raw\": \"\\u0000\"}"));
    EXPECT_EQ(value_or_throw(library.doc(entry.id)), "{\"v\":2, \"raw\": \"\\u0000\"}");
    EXPECT_FALSE(library.set_doc("nope", "{}"));
}

// One of the adders, in a child process started by the test below.
void add_as_child(fs::path const& dir)
{
    auto library = Library::open(dir);
    ASSERT_TRUE(library) << library.error().full();
    for (int i = 0; i < 10; ++i) {
        auto added = library->add(png_bytes(100), 10, 10);
        ASSERT_TRUE(added) << added.error().full();
    }
}

TEST(LibraryAddProcesses, EightProcessesAddingAtOnceGetUniqueSequences)
{
    // The same test plays both parts. With the variable set it adds its captures and returns
    // before the code that starts children; otherwise the children would start children of their
    // own.
    if (char const* child_dir = std::getenv("VELMOX_TEST_LIBRARY_DIR")) {
        add_as_child(child_dir);
        return;
    }
    velmox::test::TempDir temp;
    auto dir = temp / "library";
    // Opening the library once here creates the database before the eight children arrive at it
    // together.
    value_or_throw(Library::open(dir));
    for (auto const& result : run_children("LibraryAddProcesses.EightProcessesAddingAtOnceGetUniqueSequences", 8, dir))
        EXPECT_EQ(result.status, 0) << result.out << result.err;

    auto connection = connect(persistence::database_path(dir));
    EXPECT_EQ(integer(connection, "SELECT count(*) FROM captures"), 80);
    // Eight children with ten additions each make 80. Eighty distinct numbers between 1 and 80
    // leave room for neither a gap nor a repeat.
    EXPECT_EQ(integer(connection, "SELECT count(DISTINCT sequence) FROM captures WHERE sequence BETWEEN 1 AND 80"), 80);
    EXPECT_EQ(integer(connection, "SELECT count(*) FROM capture_search"), 80);
    {
        auto check = value_or_throw(connection.prepare("PRAGMA integrity_check"));
        ASSERT_TRUE(value_or_throw(check.step()));
        EXPECT_EQ(check.text(0), "ok");
    }
    auto library = value_or_throw(Library::open(dir));
    EXPECT_EQ(library.entries.size(), 80u);
}

// What a process killed while adding leaves: files no row names, and staged files.
TEST_F(LibraryAdd, OpeningRemovesWhatAKilledAdditionLeftAndNothingElse)
{
    auto kept = value_or_throw(library.add(png_bytes(), 4, 4));
    value_or_throw(library.store_thumbnail(kept.id, png_bytes(), 2, 2));
    auto thumbnail = value_or_throw(library.thumbnail(kept.id));
    ASSERT_TRUE(thumbnail);
    velmox::test::write_file(dir / fmt::format("{}.pointer.json", fs::path(kept.file).stem().string()), "{}");

    // Letters from a to f repeated 32 times pass as hexadecimal digits, so these names have the
    // form of the library's own files. A staged name is the final name with a dot in front and
    // .tmp- with another 32 digits behind.
    auto const orphan_id = fmt::format("20260301-100000000-{}", std::string(32, 'a'));
    auto const stale_staging = fmt::format(".{}.png.tmp-{}", orphan_id, std::string(32, 'b'));
    auto const fresh_staging = fmt::format(".{}.png.tmp-{}", orphan_id, std::string(32, 'c'));
    auto const lost_id = fmt::format("20260301-100000000-{}", std::string(32, 'e'));
    struct File {
        fs::path path;
        bool stays;
    };
    std::vector<File> const files {
        // Named, but its staged twin shows the addition died before its row committed.
        { dir / (orphan_id + ".png"), false },
        // Capture files no addition staged: a lost database's captures are the user's.
        { dir / (lost_id + ".png"), true },
        { dir / (lost_id + ".pointer.json"), true },
        { dir / fmt::format("thumbnails/{}.thumb-v1.png", std::string(32, 'd')), false },
        { dir / fmt::format("thumbnails/.{}.thumb-v1.png.tmp-{}", std::string(32, 'd'), std::string(32, 'c')), true },
        // A thumbnail no row lists and no addition staged: kept, as the captures are.
        { dir / fmt::format("thumbnails/{}.thumb-v1.png", std::string(32, 'f')), true },
        { dir / stale_staging, false },
        { dir / "thumbnails" / stale_staging, false },
        // Another process may be writing it right now.
        { dir / fresh_staging, true },
        // Not a capture file's name: someone else's.
        { dir / "notes.png", true },
    };
    for (auto const& file : files)
        velmox::test::write_file(file.path, "partial");
    auto const two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    // The files were written a moment ago, so their age has to be set by hand. Two minutes is old
    // enough to count as abandoned, while the fresh staged file keeps the current time.
    fs::last_write_time(dir / stale_staging, two_minutes_ago);
    fs::last_write_time(dir / "thumbnails" / stale_staging, two_minutes_ago);

    auto reopened = value_or_throw(Library::open(dir));
    for (auto const& file : files)
        EXPECT_EQ(fs::exists(file.path), file.stays) << file.path;
    EXPECT_TRUE(fs::exists(dir / kept.file));
    EXPECT_TRUE(fs::exists(dir / fmt::format("{}.pointer.json", fs::path(kept.file).stem().string())));
    EXPECT_TRUE(fs::exists(dir / thumbnail->file));
    // The capture files left in place gain no rows: the reopened list still holds just the one
    // capture that was added.
    EXPECT_EQ(reopened.entries, library.entries);
}

}
}
