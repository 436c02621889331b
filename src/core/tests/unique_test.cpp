/*
 * Exercises the functions that put output into a directory under a name that is still free:
 * writing bytes, copying a file and publishing a prepared temporary file. Each test works in a
 * temporary directory of its own, puts obstacles such as files, directories or links in the way,
 * makes the call, and compares the returned path with what is on disk. Files that were there
 * before are checked as well, because giving out a free name must not change them. Error messages
 * are compared as text, so rewording one means changing the expectation here.
 */
#include "core/output/unique.hpp"

#include "support/support.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string_view>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmox_core::output {
namespace {

namespace fs = std::filesystem;
using velmox::test::read_file;
using velmox::test::TempDir;
using velmox::test::write_file;

// The span only borrows the characters, so the text must outlive it. A temporary such as
// std::to_string(i) works as an argument because it lives until the whole call expression has
// ended.
std::span<std::uint8_t const> bytes_of(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// A set makes comparisons independent of the unspecified order of directory iteration. Hidden
// names are included, so leftover temporary files show up too.
std::set<std::string> names_in(fs::path const& directory)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Creates empty files quickly, without the syncing that the code under test does.
void touch(fs::path const& path)
{
    // With O_EXCL an existing name is an error, so a test cannot mistake an old file for one it
    // has just made.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A failed ASSERT leaves this function only, not the calling test. It also keeps close from
    // being called with -1.
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// The number goes before the last extension, starts at 2 and fills the first gap: with "shot.png"
// and "shot 3.png" present the result is "shot 2.png". A leading dot does not start an extension,
// so ".png" becomes ".png 2", while a final dot counts as one, so "shot." becomes "shot 2.".
TEST(SaveUnique, PicksTheFirstFreeCandidate)
{
    struct Case {
        std::string_view requested;
        std::vector<std::string_view> existing;
        std::string_view expected;
    };
    Case const cases[] = {
        { "shot.png", {}, "shot.png" },
        { "shot.png", { "shot.png", "shot 2.png" }, "shot 3.png" },
        { "shot.png", { "shot.png", "shot 3.png" }, "shot 2.png" },
        { "notes", { "notes" }, "notes 2" },
        { "shot.", { "shot." }, "shot 2." },
        { ".png", { ".png" }, ".png 2" },
        { "a.b.png", { "a.b.png" }, "a.b 2.png" },
    };
    for (auto const& c : cases) {
        // Each row gets a new directory, so files of one row cannot occupy names in the next.
        TempDir dir;
        for (auto name : c.existing)
            touch(dir / name);
        auto const saved = save_unique(dir.path(), c.requested, bytes_of("new"));
        ASSERT_TRUE(saved) << c.requested << ": " << saved.error().full();
        EXPECT_EQ(*saved, dir / c.expected) << c.requested;
        EXPECT_EQ(read_file(*saved), "new") << c.requested;
        // These files were created empty, so any content would mean that the save wrote into one
        // of them.
        for (auto name : c.existing)
            EXPECT_EQ(read_file(dir / name), "") << name << " was changed";
    }
}

TEST(SaveUnique, SkipsDirectoriesAndDanglingLinks)
{
    TempDir dir;
    fs::create_directory(dir / "x.png");
    // The link's target does not exist, so a check that follows links would take this name for
    // free. The link itself still occupies it.
    fs::create_symlink(dir / "nowhere", dir / "x 2.png");
    auto const saved = save_unique(dir.path(), "x.png", bytes_of("data"));
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_EQ(*saved, dir / "x 3.png");
    // Opening the dangling link for creation without O_EXCL would have created its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(SaveUnique, RefusesNamesThatAreNotOneFileName)
{
    TempDir dir;
    struct Case {
        std::string_view name;
        std::string_view shown;
    };
    using namespace std::string_view_literals;
    Case const cases[] = {
        { "", R"("")" },
        { ".", R"(".")" },
        { "..", R"("..")" },
        { "a/b.png", R"("a/b.png")" },
        { "/b.png", R"("/b.png")" },
        { "b.png/", R"("b.png/")" },
        // A NUL would cut the name short at the system call.
        { "a\0b.png"sv, R"("a\0b.png")" },
    };
    for (auto const& c : cases) {
        auto const saved = save_unique(dir.path(), c.name, bytes_of("x"));
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(saved.error().full(), "output name must be one filename, got " + std::string(c.shown));
    }
    // A refused name may leave nothing at all, not even a hidden temporary file.
    EXPECT_TRUE(names_in(dir.path()).empty());
    auto const escaped = save_unique(dir.path(), "a\"\\\n\x1b/", bytes_of("x"));
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().full(), R"(output name must be one filename, got "a\"\\\n\u{1b}/")");
}

TEST(SaveUnique, FailsWhenEveryCandidateIsTaken)
{
    TempDir dir;
    touch(dir / "shot.png");
    // Together with shot.png this makes 1 + 9997 = 9998 files, which leaves exactly one candidate.
    for (int n = 2; n <= 9998; ++n)
        touch(dir / ("shot " + std::to_string(n) + ".png"));

    // The last candidate is the number 9999.
    auto const last = save_unique(dir.path(), "shot.png", bytes_of("last"));
    ASSERT_TRUE(last) << last.error().full();
    EXPECT_EQ(*last, dir / "shot 9999.png");

    auto const none = save_unique(dir.path(), "shot.png", bytes_of("more"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().full(), "could not find a free filename for shot.png in " + dir.path().string());
    // These are the 9998 prepared files and the one saved above, so the failed call left no
    // temporary file either.
    EXPECT_EQ(names_in(dir.path()).size(), 9999u);
    EXPECT_FALSE(fs::exists(dir / "shot 10000.png"));
}

TEST(SaveUnique, CreatesTheDirectoryChainAndEmptyFiles)
{
    TempDir dir;
    auto const target = dir / "x" / "y" / "z";
    // An empty span must still produce a file, and the missing levels x, y and z are created on
    // the way.
    auto const saved = save_unique(target, "empty.bin", {});
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_EQ(*saved, target / "empty.bin");
    EXPECT_EQ(fs::file_size(*saved), 0u);
}

TEST(SaveUnique, ReportsSystemErrorsWithTheirCause)
{
    TempDir dir;
    // An ordinary file as a path component makes directory creation fail even for root, which a
    // setup based on permissions would not.
    write_file(dir / "file", "not a directory");
    auto const under_file = save_unique(dir / "file" / "sub", "a.png", bytes_of("x"));
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().message, "could not create output directory " + (dir / "file" / "sub").string());
    // The system's reason is kept apart from the message as a cause. full() joins the two with a
    // colon, as the next check shows.
    EXPECT_EQ(under_file.error().causes, std::vector<std::string> { "Not a directory" });

    // A single name of 300 bytes is over the usual limit of 255. The error has to name the final
    // path, not a temporary one.
    std::string const long_name(300, 'n');
    auto const too_long = save_unique(dir.path(), long_name, bytes_of("x"));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().full(), "could not create " + (dir / long_name).string() + ": File name too long");
}

TEST(SaveUnique, ConcurrentWritersOfOneNameAllSucceed)
{
    TempDir dir;
    constexpr int writers = 8;
    // Every slot starts as a failure, so a writer that stored no result would be noticed. Each
    // thread writes its own element only, so the vector needs no lock.
    std::vector<velmox::Result<fs::path>> results(writers, velmox::fail("not run"));
    {
        // The jthreads join when this block ends, so the results are complete before they are read
        // below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([&, i] { results[i] = save_unique(dir.path(), "same.png", bytes_of(std::to_string(i))); });
    }
    std::set<fs::path> paths;
    for (auto const& result : results) {
        ASSERT_TRUE(result) << result.error().full();
        paths.insert(*result);
    }
    // Two writers given the same path would make the set smaller than the number of writers.
    EXPECT_EQ(paths.size(), std::size_t { writers });
}

// A writer killed mid-write (here by the file-size limit's SIGXFSZ) leaves nothing under
// the name the user sees; only a hidden leftover may stay.
TEST(SaveUnique, AWriterKilledMidWriteLeavesNoPartialFileUnderTheName)
{
    TempDir dir;
    // 256 KiB is far above the 4096-byte limit set in the child, so the write is bound to cross
    // it.
    std::string const content(256 * 1024, 'p');
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limits are set in the child alone, so the test process can still write large files
        // afterwards.
        rlimit const file_size { 4096, 4096 };
        // The default action of SIGXFSZ dumps core, so a limit of zero keeps the expected death
        // from leaving a core file.
        rlimit const no_core { 0, 0 };
        ::setrlimit(RLIMIT_FSIZE, &file_size);
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(SIGXFSZ, SIG_DFL);
        (void)save_unique(dir.path(), "x.png", bytes_of(content));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit would mean that the limit was never reached, and the check of the names below
    // would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    for (auto const& name : names_in(dir.path()))
        EXPECT_TRUE(name.starts_with(".")) << name;

    // A leftover of the killed writer must not hold the name: the next save gets x.png itself, not
    // a numbered variant.
    auto const saved = save_unique(dir.path(), "x.png", bytes_of(content));
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_EQ(*saved, dir / "x.png");
}

// Another process may take the name a free-name rule offered before it is used: the next
// name is asked for, and the other file stays as it is.
TEST(PublishAsFree, NeverReplacesANameTakenMeanwhile)
{
    TempDir dir;
    auto const temporary = hidden_temporary_path(dir.path(), "gif");
    EXPECT_TRUE(temporary.filename().string().starts_with(".velmox-")) << temporary;
    write_file(temporary, "new");
    write_file(dir / "a.gif", "theirs");
    // The first offer is already taken and the second is free. at() throws if the rule is asked a
    // third time.
    std::vector<fs::path> offered { dir / "a.gif", dir / "a 2.gif" };
    std::size_t asked = 0;
    auto const published = publish_as_free(temporary, [&]() -> velmox::Result<fs::path> { return offered.at(asked++); });
    ASSERT_TRUE(published) << published.error().full();
    EXPECT_EQ(*published, dir / "a 2.gif");
    EXPECT_EQ(read_file(dir / "a.gif"), "theirs");
    EXPECT_EQ(read_file(dir / "a 2.gif"), "new");
    // Comparing the exact set also shows that the temporary name is gone after publishing.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string> { "a.gif", "a 2.gif" }));

    // A failing rule leaves no temporary file behind.
    write_file(temporary, "new");
    auto const refused = publish_as_free(temporary, []() -> velmox::Result<fs::path> { return velmox::fail("no name"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "no name");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(CopyUnique, CopiesBesideTheSourceWithoutTouchingIt)
{
    TempDir dir;
    std::string content;
    // The numbered lines give about 48 KB in which no two lines are alike, so a lost, repeated or
    // misplaced block would show.
    for (int i = 0; i < 5000; ++i)
        content += "line " + std::to_string(i) + "\n";
    write_file(dir / "shot.png", content);

    // The source itself occupies the requested name in this directory, so the copy becomes "shot
    // 2.png".
    auto const copied = copy_unique(dir / "shot.png", dir.path(), "shot.png");
    ASSERT_TRUE(copied) << copied.error().full();
    EXPECT_EQ(*copied, dir / "shot 2.png");
    EXPECT_EQ(read_file(*copied), content);
    EXPECT_EQ(read_file(dir / "shot.png"), content);

    auto const elsewhere = copy_unique(dir / "shot.png", dir / "out", "renamed.png");
    ASSERT_TRUE(elsewhere) << elsewhere.error().full();
    EXPECT_EQ(read_file(dir / "out" / "renamed.png"), content);

    // A file whose size the kernel reports as 0 still has its bytes copied.
    auto const unsized = copy_unique("/proc/self/cmdline", dir.path(), "cmdline", Sync::ByCaller);
    ASSERT_TRUE(unsized) << unsized.error().full();
    EXPECT_EQ(read_file(*unsized), read_file("/proc/self/cmdline"));
    // Two empty strings would be equal as well, so the comparison above needs this check to prove
    // that bytes were copied.
    EXPECT_FALSE(read_file(*unsized).empty());
}

TEST(CopyUnique, Failures)
{
    TempDir dir;
    auto const missing = copy_unique(dir / "missing.png", dir / "never", "a.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "could not open " + (dir / "missing.png").string() + ": No such file or directory");
    // The source is opened before the target directory is made, so a missing source creates no
    // directory.
    EXPECT_FALSE(fs::exists(dir / "never"));

    write_file(dir / "source.png", "x");
    auto const bad_name = copy_unique(dir / "source.png", dir.path(), "a/b.png");
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().full(), "could not copy " + (dir / "source.png").string() + R"(: output name must be one filename, got "a/b.png")");

    // Reading a directory fails after the new file was created: nothing may stay behind, and
    // the message names the file it was to be, not the one already under the name asked for.
    fs::create_directory(dir / "folder");
    // When copy.png is taken, the copy would have become "copy 2.png", and the message must say
    // so. The round without a taken file expects the plain name.
    for (auto const* taken : { "", "copy.png" }) {
        SCOPED_TRACE(taken);
        if (*taken)
            write_file(dir / "out" / taken, "theirs");
        auto const unreadable = copy_unique(dir / "folder", dir / "out", "copy.png");
        ASSERT_FALSE(unreadable);
        EXPECT_EQ(unreadable.error().full(),
            "could not copy " + (dir / "folder").string() + ": could not write " + (dir / "out" / (*taken ? "copy 2.png" : "copy.png")).string()
                + ": Is a directory");
        EXPECT_TRUE(fs::exists(dir / "out"));
        EXPECT_EQ(names_in(dir / "out"), *taken ? std::set<std::string> { taken } : std::set<std::string> {});
    }
}

}
}
