/*
 * Runs the library's file helpers against real temporary directories: path checking, writing only
 * new files, replacing through a temporary file, moving, and removing a capture's files. The last
 * fixture works through Library::open instead, which deletes leftover exports that no row of the
 * exports table refers to. Several expected messages end in the system's own error text, so they
 * hold for Linux wording.
 */
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;

// Returns a view, not a copy: the text must outlive the span, as the literals passed here do. A
// literal's terminator is not included.
std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// Directory iteration has no fixed order, so the names are sorted before comparing. Hidden files
// are listed too, which is how a forgotten temporary file would show up; subfolders are named but
// not entered.
std::vector<std::string> names_in(fs::path const& directory)
{
    std::vector<std::string> names;
    for (auto const& item : fs::directory_iterator(directory))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LibraryFiles, CheckedLibraryPathFollowsTheRule)
{
    struct Case {
        std::string_view relative;
        bool valid;
    };
    // A ".." is refused wherever it stands, a "." only at the start: "sub/./b.png" passes but
    // "./x.png" does not. The last case needs its length spelled out, 5 + 1 + 9 = 15 bytes,
    // because a plain literal would end at the NUL and be the valid "x.png".
    Case const cases[] = {
        { "x.png", true },
        { "a//b.png", true },
        { "sub/./b.png", true },
        { "exports/", true },
        { "", false },
        { "/tmp/x.png", false },
        { "../x.png", false },
        { "./x.png", false },
        { ".", false },
        { "..", false },
        { "a/../b.png", false },
        { "a/..", false },
        // A NUL byte would cut the path short at the system call.
        { std::string_view("x.png\0../../etc", 15), false },
    };
    // Nothing is created below this directory, so an accepted path need not exist.
    fs::path const dir = "/lib";
    for (auto const& c : cases) {
        auto result = files::checked_library_path(dir, c.relative);
        ASSERT_EQ(result.has_value(), c.valid) << c.relative;
        // An accepted path is the plain join of both parts; a "." in the middle is not normalised
        // away.
        if (c.valid)
            EXPECT_EQ(*result, dir / std::string(c.relative));
        else
            EXPECT_EQ(result.error().full(), fmt::format("invalid library-relative path {}", c.relative));
    }
}

TEST(LibraryFiles, WriteNewRefusesAnExistingFileAndLeavesItAlone)
{
    velmox::test::TempDir temp;
    auto path = temp / "capture.png";
    value_or_throw(files::write_new_library_file(path, bytes_of("first")));
    EXPECT_EQ(velmox::test::read_file(path), "first");
    // Only the owner may read and write. The mask leaves just the permission bits for the
    // comparison.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto again = files::write_new_library_file(path, bytes_of("second"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full(), fmt::format("could not create {}: File exists", path.string()));
    // The first content must survive, so the refusal has to come before anything is truncated or
    // written.
    EXPECT_EQ(velmox::test::read_file(path), "first");
}

TEST(LibraryFiles, ReplaceSwapsContentAndLeavesNoTemporaryFile)
{
    velmox::test::TempDir temp;
    auto target = temp / "thumb.png";
    // Replacing also works when there is no target yet.
    value_or_throw(files::replace_library_file(target, bytes_of("old")));
    value_or_throw(files::replace_library_file(target, bytes_of("new content")));
    EXPECT_EQ(velmox::test::read_file(target), "new content");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string> { "thumb.png" });

    // A rename over a non-empty directory fails after the temporary file was written.
    auto blocked = temp / "blocked";
    fs::create_directories(blocked / "inside");
    auto failed = files::replace_library_file(blocked, bytes_of("x"));
    ASSERT_FALSE(failed);
    // Compares the message without its cause, so the test does not depend on which error the
    // system gives for the rename.
    EXPECT_EQ(failed.error().message, fmt::format("could not replace {}", blocked.string()));
    EXPECT_EQ(names_in(temp.path()), (std::vector<std::string> { "blocked", "thumb.png" }));
}

TEST(LibraryFiles, MoveKeepsModeAndWorksAcrossFileSystems)
{
    velmox::test::TempDir temp;
    auto source = temp / "recording.mp4";
    velmox::test::write_file(source, "movie");
    // Group read is added so that the mode differs from the owner-only one given to new library
    // files. A move that created its copy with that default would be noticed.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    value_or_throw(files::move_file(source, temp / "moved.mp4"));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(velmox::test::read_file(temp / "moved.mp4"), "movie");

    // /dev/shm is a separate file system here, so the rename fails and the copy path runs.
    struct stat shm { }, tmp { };
    // Equal device numbers would let the plain rename succeed and the copy path would go untested.
    // The move within one file system has already been checked by then.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and
    // afterwards it holds the real path.
    std::string pattern = "/dev/shm/velmox-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    fs::path other = pattern;
    auto across = other / "moved.mp4";
    auto moved = files::move_file(temp / "moved.mp4", across);
    EXPECT_TRUE(moved) << moved.error().full();
    EXPECT_EQ(velmox::test::read_file(across), "movie");
    EXPECT_EQ(fs::status(across).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // After a copy the source must be deleted explicitly, which a rename would have done by
    // itself.
    EXPECT_FALSE(fs::exists(temp / "moved.mp4"));

    // A missing source fails without harming a file already at the destination.
    auto missing = files::move_file(temp / "absent.mp4", across);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "No such file or directory");
    EXPECT_EQ(velmox::test::read_file(across), "movie");
    // This directory lies outside temp and has to be removed by hand.
    fs::remove_all(other);
}

TEST(LibraryFiles, RemovingCaptureFilesReportsOnlyRealProblems)
{
    velmox::test::TempDir temp;
    auto const& dir = temp.path();
    fs::create_directories(dir / "thumbnails");
    velmox::test::write_file(dir / "rec.mp4", "movie");
    velmox::test::write_file(dir / "rec.pointer.json", "{}");
    velmox::test::write_file(dir / "thumbnails/t.thumb-v1.png", "png");
    // The pointer file written above is not named here: removal must work out its name from the
    // capture. The second value is the thumbnail's path.
    domain::RemovedCapture removed { { .id = "rec", .file = "rec.mp4" }, "thumbnails/t.thumb-v1.png" };
    EXPECT_EQ(files::remove_capture_files(dir, removed), std::vector<std::string> {});
    // Only files are removed; the emptied thumbnails folder stays.
    EXPECT_EQ(names_in(dir), std::vector<std::string> { "thumbnails" });
    EXPECT_TRUE(names_in(dir / "thumbnails").empty());

    // Already gone: nothing to report.
    EXPECT_EQ(files::remove_capture_files(dir, removed), std::vector<std::string> {});

    // A directory in the file's place cannot be unlinked, even by root.
    fs::create_directories(dir / "stuck.png");
    auto warnings = files::remove_capture_files(dir, { { .id = "stuck", .file = "stuck.png" }, std::nullopt });
    EXPECT_EQ(warnings, std::vector<std::string> { fmt::format("could not remove {}: Is a directory", (dir / "stuck.png").string()) });

    // A real file where the unsafe path leads, so that its survival shows the refusal came before
    // any removal.
    velmox::test::write_file(temp.path().parent_path() / "x.png", "");
    // Both paths are unsafe and both are reported: a refused capture path does not stop the
    // thumbnail from being checked.
    warnings = files::remove_capture_files(dir, { { .id = "bad", .file = "../x.png" }, "/etc/passwd" });
    EXPECT_EQ(warnings, (std::vector<std::string> {
                            "refused unsafe capture path: invalid library-relative path ../x.png",
                            "refused unsafe thumbnail path: invalid library-relative path /etc/passwd",
                        }));
    EXPECT_TRUE(fs::exists(temp.path().parent_path() / "x.png"));
    fs::remove(temp.path().parent_path() / "x.png");
}

class LibraryExportsReconcile : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path dir = temp.path();
    fs::path exports = dir / "exports";
    static constexpr char const* kept = "6f9619ff-8b86-d011-b42d-00c04fc964ff.gif";
};

TEST_F(LibraryExportsReconcile, RemovesOnlyUnreferencedUuidStills)
{
    // The first open creates the tables that the insert below needs. Its handle is dropped at
    // once.
    value_or_throw(Library::open(dir));
    {
        auto connection = connect(persistence::database_path(dir));
        // The id "e1" does not resemble the file name, so the file can only be spared through the
        // file column.
        value_or_throw(connection.execute("INSERT INTO exports (id, created, file) VALUES ('e1', 't', ?)", { fmt::format("exports/{}", kept) }));
    }
    // Also creates the exports folder itself, which opening a library does not do.
    fs::create_directories(exports / "0f1e2d3c4b5a69788796a5b4c3d2e1f0.png");
    // Each name stays for its own reason: a video extension, a directory, a referenced file, a
    // name that is no UUID, and a UUID with a "g" as its last digit.
    std::vector<std::string> const stay = {
        "0f1e2d3c4b5a69788796a5b4c3d2e1f0.mp4",
        "0f1e2d3c4b5a69788796a5b4c3d2e1f0.png", // a directory
        "6f9619ff-8b86-d011-b42d-00c04fc964ff.gif",
        "notes.png",
        "{6f9619ff-8b86-d011-b42d-00c04fc964fg}.png", // not hexadecimal
    };
    // The same kind of name in different spellings: upper case without hyphens, with the urn
    // prefix, in braces, and plain. All of them count as UUIDs.
    std::vector<std::string> const orphans = {
        "0F1E2D3C4B5A69788796A5B4C3D2E1F0.gif",
        "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964aa.png",
        "{6f9619ff-8b86-d011-b42d-00c04fc964bb}.png",
        "6f9619ff-8b86-d011-b42d-00c04fc964cc.gif",
    };
    for (auto const& name : stay) {
        // Skips the name that already exists as a directory.
        if (!fs::exists(exports / name))
            velmox::test::write_file(exports / name, "x");
    }
    for (auto const& name : orphans)
        velmox::test::write_file(exports / name, "x");

    auto library = Library::open(dir);
    ASSERT_TRUE(library) << library.error().full();
    auto expected = stay;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(exports), expected);
}

TEST_F(LibraryExportsReconcile, MissingFolderIsFineAndLinksAreLeftAlone)
{
    auto first = Library::open(dir);
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_FALSE(fs::exists(exports));

    // A link named like an orphan may point anywhere; only regular files are removed.
    fs::create_directories(exports);
    velmox::test::write_file(dir / "precious.png", "x");
    // Name and extension match those of an orphan and no row refers to it, so only its being a
    // link can save it.
    auto link = exports / "6f9619ff-8b86-d011-b42d-00c04fc964dd.png";
    fs::create_symlink(dir / "precious.png", link);
    auto second = Library::open(dir);
    ASSERT_TRUE(second) << second.error().full();
    // is_symlink looks at the link itself and not at its target, so this and the next check cover
    // both ends.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(dir / "precious.png"));
}

}
}
