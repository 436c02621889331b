/*
 * Tests the library's thumbnail cache, in which a database row and an image file must stay in
 * step. Thumbnails are stored and looked up through the library, while a second connection and
 * direct file access inspect the result or damage it from outside. Damage to a cached file, or a
 * width of zero, counts as a cache miss that clears the entry; negative or oversized dimensions
 * and paths leading out of the library are reported as errors.
 */
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;

// The order of the members matters, since each initialiser uses earlier ones: the library is
// opened in the temporary directory, then its database gets a second connection, then a capture is
// added for the thumbnails to belong to.
class LibraryThumbnail : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path dir = temp / "library";
    Library library = value_or_throw(Library::open(dir));
    sqlite::Connection other = connect(persistence::database_path(dir));
    domain::Entry capture = value_or_throw(library.add(png_bytes(), 100, 80));

    // A missing folder counts as no files, because iterating over it would throw. The iteration
    // order is unspecified, so compare the whole list only when at most one file is expected.
    std::vector<fs::path> thumbnail_files()
    {
        std::vector<fs::path> files;
        if (fs::exists(dir / "thumbnails")) {
            for (auto const& item : fs::directory_iterator(dir / "thumbnails"))
                files.push_back(item.path());
        }
        return files;
    }
};

TEST_F(LibraryThumbnail, EachStoreReplacesTheFileAndTheRow)
{
    auto first = value_or_throw(library.store_thumbnail(capture.id, png_bytes(20), 48, 40));
    EXPECT_TRUE(first.file.starts_with("thumbnails/") && first.file.ends_with(".thumb-v1.png")) << first.file;
    // The fixed parts take 24 characters, so the full name is 56 long with 32 characters between
    // prefix and suffix.
    EXPECT_EQ(first.file.size(), std::string("thumbnails/.thumb-v1.png").size() + 32);
    struct stat status { };
    ASSERT_EQ(::stat((dir / "thumbnails").c_str(), &status), 0);
    // The mask drops the file type bits; what remains must let only the owner in.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(value_or_throw(library.thumbnail(capture.id)), first);

    auto second_bytes = png_bytes(30);
    auto second = value_or_throw(library.store_thumbnail(capture.id, second_bytes, 24, 20));
    // A replacement gets a new name instead of overwriting the old file, so the next check must
    // also show that the old one is gone.
    EXPECT_NE(second.file, first.file);
    EXPECT_EQ(thumbnail_files(), std::vector<fs::path> { dir / second.file });
    EXPECT_EQ(velmox::test::read_file(dir / second.file), std::string(second_bytes.begin(), second_bytes.end()));
    EXPECT_EQ(value_or_throw(library.thumbnail(capture.id)), second);
    EXPECT_EQ(integer(other, "SELECT count(*) FROM thumbnails"), 1);

    // An unknown capture is an ordinary miss here, whereas storing for one is an error.
    EXPECT_EQ(value_or_throw(library.thumbnail("no-such-capture")), std::nullopt);
    // Deleting the capture has to take both the thumbnail's row and its file along.
    value_or_throw(library.delete_capture(capture.id));
    EXPECT_EQ(integer(other, "SELECT count(*) FROM thumbnails"), 0);
    EXPECT_TRUE(thumbnail_files().empty());
}

TEST_F(LibraryThumbnail, RefusedStoresWriteNothing)
{
    std::vector<std::uint8_t> jpeg { 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F' };
    auto cut_short = png_bytes();
    // Seven bytes are one short of the eight-byte PNG signature, so the prefix matches but the
    // check must still fail.
    cut_short.resize(7);
    struct Case {
        std::string id;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width;
        std::uint32_t height;
        std::string error;
    };
    Case const cases[] = {
        { capture.id, png_bytes(), 0, 10, "cannot store an empty thumbnail" },
        { capture.id, png_bytes(), 10, 0, "cannot store an empty thumbnail" },
        { capture.id, jpeg, 10, 10, "cannot store an empty thumbnail" },
        { capture.id, cut_short, 10, 10, "cannot store an empty thumbnail" },
        { "missing", png_bytes(), 10, 10, "cannot thumbnail unknown capture missing" },
    };
    for (auto const& c : cases) {
        auto stored = library.store_thumbnail(c.id, c.bytes, c.width, c.height);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().full(), c.error);
    }
    // Refusal has to come before any file work, as not even the folder may be created.
    EXPECT_FALSE(fs::exists(dir / "thumbnails"));
}

TEST_F(LibraryThumbnail, ABrokenCacheEntryHealsItself)
{
    struct Case {
        std::string name;
        std::function<void(fs::path const&)> damage;
    };
    // The first three rows damage the file and leave the row alone; the last ignores the path and
    // changes the row through the second connection.
    Case const cases[] = {
        { "file removed", [](fs::path const& file) { fs::remove(file); } },
        { "file truncated to 7 bytes", [](fs::path const& file) { fs::resize_file(file, 7); } },
        { "no PNG", [](fs::path const& file) { velmox::test::write_file(file, "GIF89a and more"); } },
        { "zero width", [this](fs::path const&) { exec(other, "UPDATE thumbnails SET width = 0"); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Stores afresh in each round, because the lookup in the round before removed the entry.
        auto stored = value_or_throw(library.store_thumbnail(capture.id, png_bytes(), 10, 10));
        c.damage(dir / stored.file);
        EXPECT_EQ(value_or_throw(library.thumbnail(capture.id)), std::nullopt);
        EXPECT_EQ(integer(other, "SELECT count(*) FROM thumbnails"), 0);
        EXPECT_FALSE(fs::exists(dir / stored.file));
        // The second lookup starts with neither row nor file and must still be a plain miss.
        EXPECT_EQ(value_or_throw(library.thumbnail(capture.id)), std::nullopt);
    }
}

TEST_F(LibraryThumbnail, BadRowsFailTheRead)
{
    struct Case {
        std::string update;
        std::string error;
    };
    // 4294967296 is one more than an unsigned 32-bit value can hold, so the height must be
    // refused, not wrapped to 0.
    Case const cases[] = {
        { "UPDATE thumbnails SET width = -1", "invalid thumbnail width in library database" },
        { "UPDATE thumbnails SET height = 4294967296", "invalid thumbnail height in library database" },
        { "UPDATE thumbnails SET file = '../t.png'", "invalid library-relative path ../t.png" },
    };
    for (auto const& c : cases) {
        value_or_throw(library.store_thumbnail(capture.id, png_bytes(), 10, 10));
        // The setting belongs to this connection alone; it lets the update store values that the
        // table's own checks might reject.
        exec(other, "PRAGMA ignore_check_constraints=1; " + c.update);
        auto read = library.thumbnail(capture.id);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().full(), c.error);
        // Removes the damaged row so that the next round starts without it.
        exec(other, "DELETE FROM thumbnails");
    }
}

}
}
