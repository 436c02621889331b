#include "editor/session/bootstrap/page.hpp"

#include "core/tests/library_test_support.hpp"
#include "scoped_variable.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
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
    ASSERT_GE(reader, 0);

    EXPECT_EQ(value_or_throw(write_page(library)), path);
    EXPECT_EQ(velmox::test::read_file(path), page_text());
    EXPECT_NE(page_text().find("data-velmox-editor-page"), std::string_view::npos);
    char old[32] = {};
    EXPECT_EQ(::read(reader, old, sizeof old), 13);
    EXPECT_STREQ(old, "an older page");
    ::close(reader);

    std::vector<std::string> names;
    for (auto const& file : std::filesystem::directory_iterator(library.dir))
        names.push_back(file.path().filename());
    EXPECT_EQ(std::ranges::count_if(names, [](auto const& name) { return name.starts_with(".editor.html"); }), 0);
}

TEST(EditorPage, FailureNamesThePage)
{
    velmox::test::TempDir temp;
    auto library = value_or_throw(Library::open(temp / "library"));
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
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> url;
        std::string error;
    };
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
