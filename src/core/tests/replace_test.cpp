/*
 * Tests replace_file on real temporary directories. One test checks the results it leaves behind a
 * link, for a new name and for a directory that does not exist; the other kills a child process
 * that keeps replacing one file, then looks at what stands under the name. Both also list the
 * directory, so a stray visible file fails them.
 */
#include "core/output/replace.hpp"

#include "core/encode/png.hpp"
#include "support/support.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmox_core::output {
namespace {

namespace fs = std::filesystem;
using velmox::test::read_file;
using velmox::test::TempDir;
using velmox::test::write_file;

// The span borrows the string's storage. A string made from a literal lasts until the end of the
// full expression, which covers the call it is passed to.
std::span<std::uint8_t const> bytes_of(std::string const& text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// Names starting with a dot are left out, so a hidden file left by a killed writer does not count.
std::set<std::string> visible_names(fs::path const& directory)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory))
        if (!entry.path().filename().string().starts_with("."))
            names.insert(entry.path().filename().string());
    return names;
}

TEST(ReplaceFile, ReplacesTheFileALinkNamesAndKeepsItsPermissions)
{
    TempDir dir;
    write_file(dir / "picture.png", "old");
    ::chmod((dir / "picture.png").c_str(), 0640);
    fs::create_symlink("picture.png", dir / "link.png");

    ASSERT_TRUE(replace_file(dir / "link.png", bytes_of("new")));
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_EQ(read_file(dir / "picture.png"), "new");
    struct stat status { };
    ASSERT_EQ(::stat((dir / "picture.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    ASSERT_TRUE(replace_file(dir / "fresh.png", bytes_of("made")));
    EXPECT_EQ(read_file(dir / "fresh.png"), "made");
    EXPECT_EQ(visible_names(dir.path()), (std::set<std::string> { "fresh.png", "link.png", "picture.png" }));
    // This count includes hidden names, so a temporary file left after a successful replacement
    // would make it more than 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

    auto const refused = replace_file(dir / "missing" / "x.png", bytes_of("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "could not write " + (dir / "missing" / "x.png").string() + ": No such file or directory");
}

// A writer killed at any moment leaves the old picture or the new one under the name, whole.
TEST(ReplaceFile, AWriterKilledAtAnyMomentLeavesAWholePicture)
{
    TempDir dir;
    // The fixed seed repeats the same pixels and delays on each run, though scheduling still
    // shifts where a kill lands.
    std::mt19937 random(7);
    // Noise hardly compresses, so 1200 by 900 pixels of 4 bytes stay about 4 MB as a PNG and a
    // kill has a good chance of landing inside a write. The generator runs on between calls, so
    // the two pictures differ.
    auto picture = [&](std::uint8_t seed) {
        auto image = Image::blank(1200, 900);
        for (auto& byte : image.pixels)
            byte = static_cast<std::uint8_t>(random() ^ seed);
        auto png = encode::encode_png(image);
        EXPECT_TRUE(png);
        return std::string(png->begin(), png->end());
    };
    std::string const versions[] = { picture(1), picture(2) };
    auto const target = dir / "in.png";
    write_file(target, versions[0]);

    for (int round = 0; round < 12; ++round) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot return into the test framework or run the
        // destructor of dir, which the parent still uses.
        if (child == 0) {
            for (std::size_t turn = 1;; ++turn)
                (void)replace_file(target, bytes_of(versions[turn % 2]));
        }
        // A delay near 0 can end the child before its first replacement; the file then still holds
        // what the round before left.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60'000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child's end makes sure nothing is still writing when the file is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        auto const content = read_file(target);
        EXPECT_TRUE(content == versions[0] || content == versions[1]) << "round " << round << ": " << content.size() << " bytes";
        auto const decoded = encode::decode_png(bytes_of(content));
        EXPECT_TRUE(decoded) << decoded.error().full();
        EXPECT_EQ(visible_names(dir.path()), std::set<std::string> { "in.png" });
    }
}

}
}
