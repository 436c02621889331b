/*
 * Drives the export job queue of a `Library` and checks the outcome in the returned records, in
 * the database and on disk. The fixture opens one library in a temporary directory and a second
 * SQLite connection to the same database, which puts rows into states that the job calls do not
 * produce. A claim moves a job from queued to running, and from there it is completed, failed or
 * cancelled. The last test lets two child processes empty one queue and compares what they wrote
 * down with what was queued.
 */
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <cstdlib>
#include <fmt/core.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;
using domain::ExportJobKind;
using domain::ExportJobStatus;

// Copies the characters without a terminating zero, so the stored request file can be compared
// with the literal it came from.
std::vector<std::uint8_t> request(std::string_view text)
{
    // The braces pick the iterator-pair constructor, since string iterators do not convert to
    // bytes and so cannot be list elements.
    return { text.begin(), text.end() };
}

class LibraryJobs : public ::testing::Test {
protected:
    // Members initialise in declaration order and each one uses an earlier one, so keep this
    // order. They are destroyed in reverse, so both database users are gone before the directory
    // object.
    velmox::test::TempDir temp;
    fs::path dir = temp / "library";
    Library library = value_or_throw(Library::open(dir));
    sqlite::Connection other = connect(persistence::database_path(dir));

    // Queues a still job with no capture unless told otherwise. A refusal ends the test by way of
    // `value_or_throw`, so use this only where queueing has to work.
    domain::ExportJob queue(std::string_view extension = "png", std::optional<std::string> capture = std::nullopt)
    {
        return value_or_throw(library.queue_export_job(capture, ExportJobKind::Still, extension, request("{\"export\":1}")));
    }
};

TEST_F(LibraryJobs, QueueingWritesTheRequestAndAQueuedRow)
{
    auto capture = value_or_throw(library.add(png_bytes(), 1, 1));
    auto job = value_or_throw(library.queue_export_job(capture.id, ExportJobKind::Video, "MP4", request("{\"movie\":true}")));
    // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(job.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << job.id;
    EXPECT_EQ(job.capture_id, capture.id);
    EXPECT_EQ(job.kind, ExportJobKind::Video);
    EXPECT_EQ(job.status, ExportJobStatus::Queued);
    EXPECT_EQ(job.attempt_count, 0u);
    EXPECT_EQ(job.last_error, std::nullopt);
    // Equal stamps mean that one time went into both fields; two separate clock readings could
    // differ.
    EXPECT_EQ(job.created, job.updated_at);
    EXPECT_EQ(job.request_file, fmt::format("export-jobs/{}.request.json", job.id));
    // The extension keeps the case it was given in, so "MP4" is not folded to "mp4".
    EXPECT_EQ(job.output_file, fmt::format("export-jobs/{}.MP4", job.id));
    EXPECT_EQ(velmox::test::read_file(dir / job.request_file), "{\"movie\":true}");
    // Queueing only settles the output name. The file itself has to come from whoever runs the
    // export.
    EXPECT_FALSE(fs::exists(dir / job.output_file));
    struct stat status { };
    ASSERT_EQ(::stat((dir / "export-jobs").c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(value_or_throw(library.export_job(job.id)), job);
    // An unknown id is a successful lookup with no job in it, not an error.
    EXPECT_EQ(value_or_throw(library.export_job("none")), std::nullopt);

    for (auto extension : { "png", "gif2" })
        EXPECT_TRUE(library.queue_export_job(std::nullopt, ExportJobKind::Still, extension, {})) << extension;
    // Counted after the last accepted job, so the comparison further down shows that refused
    // requests leave no file behind.
    auto files = std::distance(fs::directory_iterator(dir / "export-jobs"), fs::directory_iterator());
    // The second entry has thirteen letters and is refused with the same message, so length
    // matters as well as the characters used.
    for (auto extension : { "", "abcdefghijklm", "png ", "tar.gz", "../x", "pñg" }) {
        auto refused = library.queue_export_job(std::nullopt, ExportJobKind::Still, extension, {});
        ASSERT_FALSE(refused) << extension;
        EXPECT_EQ(refused.error().full(), "export extension must contain only ASCII letters and numbers");
    }
    // This request has a valid extension and is refused for its capture id instead, so it tests
    // the clean-up of the request file as well.
    auto orphan = library.queue_export_job("no-such-capture", ExportJobKind::Still, "png", request("x"));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message, "could not enqueue export job");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "export-jobs"), fs::directory_iterator()), files);

    // Deleting the capture keeps the job, detached.
    value_or_throw(library.delete_capture(capture.id));
    EXPECT_EQ(value_or_throw(library.export_job(job.id))->capture_id, std::nullopt);
}

TEST_F(LibraryJobs, StatusTransitions)
{
    EXPECT_EQ(value_or_throw(library.claim_next_export_job()), std::nullopt);
    auto job = queue();
    auto claimed = value_or_throw(library.claim_next_export_job());
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->id, job.id);
    EXPECT_EQ(claimed->status, ExportJobStatus::Running);
    EXPECT_EQ(claimed->attempt_count, 1u);
    // The only job is running by now, and a claim looks at queued jobs only.
    EXPECT_EQ(value_or_throw(library.claim_next_export_job()), std::nullopt);

    // The output file is looked for before the status changes, so a failed completion leaves the
    // job running and it can be completed later.
    auto missing = library.complete_export_job(job.id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), fmt::format("export job {} produced no output at {}", job.id, (dir / job.output_file).string()));
    EXPECT_EQ(value_or_throw(library.export_job(job.id))->status, ExportJobStatus::Running);
    fs::create_directories(dir / job.output_file);
    EXPECT_FALSE(library.complete_export_job(job.id)); // a directory is no output
    // The directory sits at the very path where the output file is written next, so it has to go
    // first.
    fs::remove(dir / job.output_file);
    velmox::test::write_file(dir / job.output_file, "png");
    EXPECT_TRUE(value_or_throw(library.complete_export_job(job.id)));
    // The output still exists here, so `false` comes from the status alone: a completed job
    // accepts no further change, and asking for one is no error.
    EXPECT_FALSE(value_or_throw(library.complete_export_job(job.id)));
    EXPECT_FALSE(value_or_throw(library.cancel_export_job(job.id)));
    EXPECT_FALSE(value_or_throw(library.fail_export_job(job.id, "late")));
    EXPECT_EQ(value_or_throw(library.export_job(job.id))->status, ExportJobStatus::Completed);

    // Completing an unknown id is an error, while failing or cancelling one just reports that
    // nothing changed.
    auto unknown = library.complete_export_job("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "unknown export job nope");
    EXPECT_FALSE(value_or_throw(library.fail_export_job("nope", "x")));
    EXPECT_FALSE(value_or_throw(library.cancel_export_job("nope")));

    // A cancelled queued job is skipped by the next claim; a cancelled running one can
    // no longer be completed or failed.
    auto skipped = queue();
    auto next = queue();
    EXPECT_TRUE(value_or_throw(library.cancel_export_job(skipped.id)));
    // With the other job cancelled, a single queued job is left, so the result does not depend on
    // how the two compare in time or id.
    auto running = value_or_throw(library.claim_next_export_job());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->id, next.id);
    EXPECT_TRUE(value_or_throw(library.cancel_export_job(next.id)));
    EXPECT_FALSE(value_or_throw(library.fail_export_job(next.id, "too late")));

    auto failing = queue();
    value_or_throw(library.claim_next_export_job());
    EXPECT_TRUE(value_or_throw(library.fail_export_job(failing.id, "encoder crashed")));
    auto failed = value_or_throw(library.export_job(failing.id));
    EXPECT_EQ(failed->status, ExportJobStatus::Failed);
    EXPECT_EQ(failed->last_error, "encoder crashed");
}

TEST_F(LibraryJobs, EqualTimesGoByIdAndInterruptedJobsResume)
{
    auto first = queue();
    auto second = queue();
    // Gives both rows the same creation time, so that only the ids can decide the order.
    value_or_throw(other.execute("UPDATE export_jobs SET created = '2025-01-01T00:00:00+00:00'"));
    // `minmax` returns references into both jobs, which stay alive to the end of the test. The ids
    // are random, so either job can be the lower one.
    auto [low, high] = std::minmax(first.id, second.id);
    std::vector<std::string> listed;
    for (auto const& job : value_or_throw(library.export_jobs()))
        listed.push_back(job.id);
    // Among equal times the list runs from the highest id down, while claims start with the
    // lowest.
    EXPECT_EQ(listed, (std::vector<std::string> { high, low }));
    EXPECT_EQ(value_or_throw(library.claim_next_export_job())->id, low);
    EXPECT_EQ(value_or_throw(library.claim_next_export_job())->id, high);

    // The process that ran them ends; the next start puts them back.
    EXPECT_EQ(value_or_throw(library.requeue_interrupted_export_jobs()), 2u);
    for (auto const& job : value_or_throw(library.export_jobs())) {
        EXPECT_EQ(job.status, ExportJobStatus::Queued);
        EXPECT_EQ(job.last_error, "Velmox exited while this export was running; it was queued to resume.");
    }
    // Requeueing keeps the attempt count, so the claim after it raises 1 to 2 instead of starting
    // again.
    EXPECT_EQ(value_or_throw(library.claim_next_export_job())->attempt_count, 2u);
    EXPECT_EQ(value_or_throw(library.claim_next_export_job())->attempt_count, 2u);
    EXPECT_EQ(value_or_throw(library.requeue_interrupted_export_jobs()), 2u);

    struct Case {
        std::string update;
        std::string error;
    };
    Case const cases[] = {
        { "UPDATE export_jobs SET kind = 'gif'", "unknown export job kind in library database: gif" },
        { "UPDATE export_jobs SET status = 'paused'", "unknown export job status in library database: paused" },
    };
    for (auto const& c : cases) {
        exec(other, "PRAGMA ignore_check_constraints=1; " + c.update);
        auto listed_again = library.export_jobs();
        ASSERT_FALSE(listed_again);
        EXPECT_NE(listed_again.error().full().find(c.error), std::string::npos) << listed_again.error().full();
        // Restores both columns, so the next case fails through its own value and not through one
        // left over.
        exec(other, "UPDATE export_jobs SET kind = 'still', status = 'queued'");
    }
}

// One of the claimers, in a child process started by the test below: it claims until the
// queue is empty and writes down what it got.
void claim_as_child(fs::path const& dir, std::string const& name)
{
    auto library = Library::open(dir);
    // A failed ASSERT only returns from this helper, but it marks the child's test as failed, and
    // the parent sees that in the exit status.
    ASSERT_TRUE(library) << library.error().full();
    // Written beside the library directory, where the parent looks for it. The stream is flushed
    // when it goes out of scope.
    std::ofstream out(dir.parent_path() / fmt::format("claimed-{}", name));
    while (true) {
        auto claimed = library->claim_next_export_job();
        ASSERT_TRUE(claimed) << claimed.error().full();
        if (!*claimed)
            break;
        out << (*claimed)->id << "\n";
    }
}

TEST(LibraryJobProcesses, TwoProcessesClaimEachJobExactlyOnce)
{
    // One test body plays both roles: with the variable set it is a child, which must return
    // before the part that starts children.
    if (char const* child_dir = std::getenv("VELMOX_TEST_LIBRARY_DIR")) {
        claim_as_child(child_dir, std::getenv("VELMOX_TEST_CHILD"));
        return;
    }
    velmox::test::TempDir temp;
    auto dir = temp / "library";
    std::set<std::string> queued;
    {
        // The inner scope closes the parent's library before the children open theirs.
        auto library = value_or_throw(Library::open(dir));
        for (int i = 0; i < 50; ++i)
            queued.insert(value_or_throw(library.queue_export_job(std::nullopt, ExportJobKind::Still, "png", request("{}"))).id);
    }
    for (auto const& result : run_children("LibraryJobProcesses.TwoProcessesClaimEachJobExactlyOnce", 2, dir))
        EXPECT_EQ(result.status, 0) << result.out << result.err;

    // A multiset keeps duplicates: one job claimed by both children would make 51 entries, which a
    // plain set would hide. The set comparison below then finds lost or foreign ids.
    std::multiset<std::string> claimed;
    for (auto name : { "1", "2" }) {
        std::ifstream in(temp / fmt::format("claimed-{}", name));
        for (std::string id; std::getline(in, id);)
            claimed.insert(id);
    }
    EXPECT_EQ(claimed.size(), 50u);
    EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()), queued);
    auto connection = connect(persistence::database_path(dir));
    // The attempt count also exposes a second claim that no child wrote down.
    EXPECT_EQ(integer(connection, "SELECT count(*) FROM export_jobs WHERE status = 'running' AND attempt_count = 1"), 50);
}

}
}
