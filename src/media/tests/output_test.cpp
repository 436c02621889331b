/*
 * Checks how an export's destination path is made absolute, and how its folder is created and an
 * older file there cleared away.
 */
#include "media/output.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

using namespace velmox_media;
using velmox::test::TempDir;

namespace {

TEST(MediaOutput, PrepareOutput)
{
    TempDir dir;
    // Two folder levels are missing, so both have to be created.
    auto destination = dir / "new" / "deeper" / "out.gif";
    auto prepared = prepare_output(destination);
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(*prepared, destination);
    EXPECT_TRUE(std::filesystem::is_directory(destination.parent_path()));

    // A file left by an earlier run is removed before the export writes.
    velmox::test::write_file(destination, "old");
    ASSERT_TRUE(prepare_output(destination));
    EXPECT_FALSE(std::filesystem::exists(destination));

    // A plain file stands where a folder is needed. The system's own error text ends the message.
    velmox::test::write_file(dir / "file", "");
    auto blocked = prepare_output(dir / "file" / "out.gif");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), (MediaError { 1, "could not create directory " + (dir / "file").string() + ": Not a directory" }));
}

TEST(MediaOutput, PathsAreAbsolute)
{
    // A trailing slash is dropped, but the root keeps its slash, as nothing would be left without
    // it.
    EXPECT_EQ(output_path("/out/a.gif/"), "/out/a.gif");
    EXPECT_EQ(output_path("a.gif"), std::filesystem::current_path() / "a.gif");
    EXPECT_EQ(output_path("/"), "/");
}

}
