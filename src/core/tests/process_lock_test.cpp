/*
 * Tests the lock file that lets one holder at a time own a lease, both between processes and
 * within one. try_acquire() has two layers of result: an error when the file cannot be made or
 * opened, and a success that is empty when someone else holds the lease. Holder forks a child to
 * be that someone, and the tests then check that killing it, or dropping a lease, frees the lock
 * but leaves the file.
 */
#include "core/process_lock/process_lock.hpp"

#include "support/support.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmox_core::process_lock {
namespace {

namespace fs = std::filesystem;
using velmox::test::TempDir;

// A child process that takes the lease and holds it until it is killed.
class Holder {
public:
    // The child reports over a pipe with one byte once its attempt is over. The parent blocks in
    // read() until then, so holds() is settled when the constructor returns.
    explicit Holder(fs::path const& lock_file)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            auto lease = ProcessLease::try_acquire(lock_file);
            char const answer = lease && *lease ? 'Y' : 'N';
            (void)!::write(ready[1], &answer, 1);
            // The child must never leave this constructor, or it would carry on running the
            // parent's tests. Sleeping here also keeps its lease alive.
            while (true)
                ::pause();
        }
        ::close(ready[1]);
        // If the child dies before it answers, read() meets the end of the pipe, this stays 0 and
        // holds() is false.
        char answer = 0;
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        m_holds = answer == 'Y';
    }

    ~Holder() { kill(); }

    bool holds() const { return m_holds; }

    void kill()
    {
        // Makes a second call harmless, as the destructor follows the test's own kill(). Passing
        // the -1 on to ::kill would signal every process this user may signal.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

TEST(ProcessLease, HeldByAnotherProcessUntilThatOneIsKilled)
{
    TempDir dir;
    auto const lock_file = dir / "Library" / "Application Support" / "Velmox" / "agent.lock";
    Holder holder(lock_file);
    ASSERT_TRUE(holder.holds());

    auto const refused = ProcessLease::try_acquire(lock_file);
    ASSERT_TRUE(refused) << refused.error().full();
    EXPECT_FALSE(*refused);

    // kill() also waits for the child, so its descriptors are closed, and the lock with them,
    // before the next attempt.
    holder.kill();
    EXPECT_TRUE(fs::exists(lock_file));
    // The directories did not exist before, so these permissions are the ones try_acquire() gave
    // the new parent.
    EXPECT_EQ(fs::status(lock_file.parent_path()).permissions(), fs::perms::owner_all);
    auto const taken = ProcessLease::try_acquire(lock_file);
    ASSERT_TRUE(taken) << taken.error().full();
    ASSERT_TRUE(*taken);
    EXPECT_EQ((*taken)->path(), lock_file);
}

TEST(ProcessLease, DroppingReleasesAndTheFileStays)
{
    TempDir dir;
    auto const lock_file = dir / "overlay.lock";
    velmox::test::write_file(lock_file, "left by someone");
    {
        auto lease = ProcessLease::try_acquire(lock_file);
        ASSERT_TRUE(lease && *lease);
        // Even this process cannot take it twice: each attempt opens the file anew.
        auto const second = ProcessLease::try_acquire(lock_file);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
        // Moving the lease keeps it held.
        auto moved = std::move(**lease);
        auto const third = ProcessLease::try_acquire(lock_file);
        ASSERT_TRUE(third);
        EXPECT_FALSE(*third);
    }
    auto const again = ProcessLease::try_acquire(lock_file);
    ASSERT_TRUE(again && *again);
    // The old text shows that taking the lease neither truncates nor writes the file.
    EXPECT_EQ(velmox::test::read_file(lock_file), "left by someone");
}

TEST(ProcessLease, ChildrenDoNotInheritIt)
{
    TempDir dir;
    auto const lease = ProcessLease::try_acquire(dir / "agent.lock");
    ASSERT_TRUE(lease && *lease);
    // Every descriptor a child could inherit would keep the lock alive after we end.
    auto const listing = velmox::test::run_process({ "/bin/sh", "-c", "ls -l /proc/self/fd/" });
    // The links in /proc/self/fd show the path of each open file, so an inherited descriptor would
    // print the lock's name.
    EXPECT_EQ(listing.out.find("agent.lock"), std::string::npos) << listing.out;
}

TEST(ProcessLease, FailuresNameWhatCouldNotBeDone)
{
    TempDir dir;
    // A regular file cannot have a subdirectory, and a directory cannot be opened for writing, so
    // the two cases fail at different steps.
    velmox::test::write_file(dir / "file", "");
    fs::create_directory(dir / "directory.lock");
    struct Case {
        fs::path lock_file;
        std::string message;
    };
    Case const cases[] = {
        { dir / "file" / "sub" / "agent.lock", "could not create " + (dir / "file" / "sub").string() },
        { dir / "directory.lock", "could not open " + (dir / "directory.lock").string() + ": Is a directory" },
    };
    for (auto const& c : cases) {
        auto const result = ProcessLease::try_acquire(c.lock_file);
        ASSERT_FALSE(result) << c.lock_file;
        EXPECT_TRUE(result.error().full().starts_with(c.message)) << result.error().full();
    }
}

}
}
