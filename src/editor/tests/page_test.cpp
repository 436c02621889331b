/*
 * Checks how the editor's page gets onto disk and which development address may stand in for it.
 * write_page puts page_text() into editor.html in the library's directory and returns that path; a
 * page that is already identical, private and a regular file is left alone, and other files there
 * are replaced by a new one. editor_dev_url reads VELMOX_EDITOR_DEV_URL and yields no address when
 * it is unset, the address when it equals the accepted one, and otherwise an error. The files live
 * in a temporary directory of each test.
 */
#include "editor/session/bootstrap/page.hpp"

#include "core/tests/library_test_support.hpp"
#include "scoped_variable.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace velmox_editor::session::bootstrap;
using velmox_core::library::Library;
using velmox_core::library::test::value_or_throw;

TEST(EditorPage, WrittenBesideTheLibraryReplacingTheOldCopyWhole)
{
    velmox::test::TempDir temp;
    auto library = value_or_throw(Library::open(temp / "library"));
    auto path = library.dir / "editor.html";
    velmox::test::write_file(path, "an older page");
    // An editor of another process that is loading the old page keeps reading it whole.
    int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Opened before the write, so this descriptor stays on the old file whatever happens to its
    // name.
    ASSERT_GE(reader, 0);

    EXPECT_EQ(value_or_throw(write_page(library)), path);
    EXPECT_EQ(velmox::test::read_file(path), page_text());
    EXPECT_NE(page_text().find("data-velmox-editor-page"), std::string_view::npos);
    // Zeroed and longer than the text, so the bytes read below end in a terminator for the string
    // comparison.
    char old[32] = {};
    // 13 is the length of "an older page". Had the page been rewritten in place, this read would
    // return bytes of the new one.
    EXPECT_EQ(::read(reader, old, sizeof old), 13);
    EXPECT_STREQ(old, "an older page");
    ::close(reader);

    std::vector<std::string> names;
    for (auto const& file : std::filesystem::directory_iterator(library.dir))
        names.push_back(file.path().filename());
    // Whatever helper file the write used beside the page must be gone once it has succeeded.
    EXPECT_EQ(std::ranges::count_if(names, [](auto const& name) { return name.starts_with(".editor.html"); }), 0);
}

// Only a page that is already this one, as it would be written, is left alone; anything else
// there is replaced.
TEST(EditorPage, ACurrentPageIsNotWrittenAgain)
{
    velmox::test::TempDir temp;
    auto library = value_or_throw(Library::open(temp / "library"));
    auto const path = library.dir / "editor.html";
    std::string const page(page_text());
    auto changed = page;
    // Picks a character that differs from the last one, so the text surely changes while its
    // length stays the same. A check of the size alone would miss it.
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    struct Case {
        std::string_view name;
        std::string text;
        std::filesystem::perms mode;
        bool link = false;
        bool kept = false;
    };
    Case const cases[] = {
        { "the page", page, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, false, true },
        { "the page readable by others", page, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::others_read },
        { "one byte changed", changed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write },
        { "a byte more", page + "\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write },
        { "a link to the page", page, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, true },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts without a page, so an unchanged inode below can only belong to the file
        // this row put there.
        std::filesystem::remove(path);
        // In the link row the page's text lies elsewhere and editor.html merely points to it.
        auto const written = row.link ? temp / "elsewhere.html" : path;
        velmox::test::write_file(written, row.text);
        // Set explicitly, because the umask would otherwise decide the mode of the new file.
        std::filesystem::permissions(written, row.mode);
        if (row.link)
            std::filesystem::create_symlink(written, path);
        struct stat before {};
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);

        EXPECT_EQ(value_or_throw(write_page(library)), path);
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // The inode tells keeping from replacing: a new file gets another number while the old one
        // still exists.
        EXPECT_EQ(after.st_ino == before.st_ino, row.kept);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        // Replacing also repairs the mode: the row that starts as 0604 ends as 0600.
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(velmox::test::read_file(path), page);
    }
}

TEST(EditorPage, FailureNamesThePage)
{
    velmox::test::TempDir temp;
    auto library = value_or_throw(Library::open(temp / "library"));
    // A directory in the page's place cannot be replaced by a file, so the write fails even for a
    // user whom permissions would not stop.
    std::filesystem::create_directory(library.dir / "editor.html");
    auto written = write_page(library);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "could not write " + (library.dir / "editor.html").string());
    EXPECT_FALSE(written.error().causes.empty());
}

TEST(EditorPage, DevelopmentAddressMustBeExactlyTheAcceptedOne)
{
    std::string const accepted(accepted_dev_url());
    ASSERT_TRUE(accepted.starts_with("https://")) << accepted;
    // The comparison is exact: one character less or a slash more is another address.
    auto shortened = accepted.substr(0, accepted.size() - 1);
    // An empty error means success. Success without a url is the unset variable, which is no
    // mistake.
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> url;
        std::string error;
    };
    // Three refusals have their own texts: a valid address other than the accepted one, text that
    // is no address, and bytes that are not UTF-8. A variable set to nothing counts as set and is
    // refused as invalid.
    Case const cases[] = {
        { std::nullopt, std::nullopt, "" },
        { accepted, accepted, "" },
        { shortened, std::nullopt, "VELMOX_EDITOR_DEV_URL must be " + accepted + " (got " + shortened + ")" },
        { accepted + "/", std::nullopt, "VELMOX_EDITOR_DEV_URL must be " + accepted + " (got " + accepted + "/)" },
        { "http://localhost:5173/", std::nullopt, "VELMOX_EDITOR_DEV_URL must be " + accepted + " (got http://localhost:5173/)" },
        { "", std::nullopt, "invalid VELMOX_EDITOR_DEV_URL: " },
        { "editor page", std::nullopt, "invalid VELMOX_EDITOR_DEV_URL: editor page" },
        { "https://[::1", std::nullopt, "invalid VELMOX_EDITOR_DEV_URL: https://[::1" },
        { "https://localhost:5173/\xff", std::nullopt, "VELMOX_EDITOR_DEV_URL is not valid UTF-8" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.variable.value_or("(unset)"));
        velmox_editor::test::ScopedVariable variable("VELMOX_EDITOR_DEV_URL", row.variable);
        auto url = editor_dev_url();
        if (row.error.empty()) {
            ASSERT_TRUE(url) << url.error().full();
            EXPECT_EQ(*url, row.url);
        } else {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error().full(), row.error);
        }
    }
}

}
