/*
 * Stores each export job as a row in export_jobs plus two files named after its id in one folder:
 * the request, written before the row, and the output, which must exist before the job can
 * complete. A job goes from queued to running when claimed, then to completed, failed or
 * cancelled, while a requeue takes running back to queued. Each status UPDATE names the status it
 * leaves, and the changed-row count tells the caller whether the move applied. File removal reads
 * the status from the row, so it comes after the transition.
 */
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"

#include "platform/file_io.hpp"

#include <cerrno>
#include <fmt/core.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmox_core::library {

using domain::ExportJob;
using domain::ExportJobKind;
using domain::ExportJobStatus;

namespace jobs {

static constexpr std::string_view directory_name = "export-jobs";
static constexpr std::string_view resume_note = "Velmox exited while this export was running; it was queued to resume.";
// decode_job reads these columns by position, from id at 0 to last_error at 10, so a change of
// order here must be made there too.
static constexpr std::string_view job_columns = "SELECT id, capture_id, kind, status, created, updated_at, extension, request_file, "
                                                "output_file, attempt_count, last_error FROM export_jobs";

// The extension becomes part of a file name and of a stored path, so dots and slashes are refused:
// "mp4" passes, "tar.gz" does not. The explicit ranges keep the test to ASCII whatever the locale.
static bool valid_extension(std::string_view extension)
{
    if (extension.empty() || extension.size() > 12)
        return false;
    for (char c : extension) {
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric)
            return false;
    }
    return true;
}

// Turns the current row into a job and fails on the first value it can't represent, so one bad row
// also fails a whole export_jobs listing.
static Result<ExportJob> decode_job(sqlite::Statement const& row)
{
    ExportJob job;
    job.id = row.text(0);
    job.capture_id = row.optional_text(1);
    auto kind = row.text(2);
    if (kind == "still")
        job.kind = ExportJobKind::Still;
    else if (kind == "video")
        job.kind = ExportJobKind::Video;
    else
        return velmox::fail(persistence::column_error(2, fmt::format("unknown export job kind in library database: {}", kind)));
    auto status = row.text(3);
    bool known = false;
    // Compares with the names the domain gives its statuses, so a status missing from this list is
    // rejected as unknown even if the enum has it.
    for (auto candidate : { ExportJobStatus::Queued, ExportJobStatus::Running, ExportJobStatus::Failed, ExportJobStatus::Cancelled,
             ExportJobStatus::Completed }) {
        if (status == domain::export_job_status_name(candidate)) {
            job.status = candidate;
            known = true;
        }
    }
    if (!known)
        return velmox::fail(persistence::column_error(3, fmt::format("unknown export job status in library database: {}", status)));
    job.created = row.text(4);
    job.updated_at = row.text(5);
    job.extension = row.text(6);
    job.request_file = row.text(7);
    job.output_file = row.text(8);
    auto attempts = TRY(row.integer(9));
    // The column is read as a wider signed integer; checking the range first keeps the cast below
    // from wrapping, for example -1 to 4294967295.
    if (attempts < 0 || attempts > std::numeric_limits<std::uint32_t>::max())
        return velmox::fail(persistence::column_error(9, "attempt count out of range"));
    job.attempt_count = static_cast<std::uint32_t>(attempts);
    job.last_error = row.optional_text(10);
    return job;
}

}

Result<ExportJob> Library::queue_export_job(std::optional<std::string> const& capture_id, ExportJobKind kind,
    std::string_view extension, std::span<std::uint8_t const> request)
{
    if (!jobs::valid_extension(extension))
        return velmox::fail("export extension must contain only ASCII letters and numbers");
    // The id is made here rather than by the database because both file names need it before the
    // row is inserted.
    auto id = persistence::new_uuid();
    auto directory = dir / jobs::directory_name;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    TRY(files::protect_path(directory));
    auto request_file = fmt::format("{}/{}.request.json", jobs::directory_name, id);
    auto output_file = fmt::format("{}/{}.{}", jobs::directory_name, id, extension);
    auto request_path = TRY(files::checked_library_path(dir, request_file));
    // The request is on disk before the row exists, so whoever claims the job can already read it.
    TRY(files::write_new_library_file(request_path, request));
    auto now = persistence::now_text();
    // ?4 is bound once and used twice, so created and updated_at start out equal.
    auto inserted = connection.execute(
        "INSERT INTO export_jobs (id, capture_id, kind, status, created, updated_at, extension, request_file, output_file, "
        "attempt_count, last_error) VALUES (?1, ?2, ?3, 'queued', ?4, ?4, ?5, ?6, ?7, 0, NULL)",
        { id, capture_id, kind == ExportJobKind::Video ? "video" : "still", now, extension, request_file, output_file });
    // Without a row nothing would refer to the request file, so it is taken away again.
    if (!inserted) {
        ::unlink(request_path.c_str());
        return velmox::fail("could not enqueue export job", std::move(inserted).error());
    }
    // Read back through the decoder, so the caller gets the job exactly as later reads will decode
    // it.
    auto job = TRY(export_job(id));
    if (!job)
        return velmox::fail("new export job was not readable after insertion");
    return std::move(*job);
}

Result<std::optional<ExportJob>> Library::export_job(std::string_view id)
{
    auto statement = TRY(connection.prepare(fmt::format("{} WHERE id = ?1", jobs::job_columns)));
    TRY(statement.bind({ id }));
    if (!TRY(statement.step()))
        return std::optional<ExportJob>();
    auto job = TRY(jobs::decode_job(statement));
    return std::optional(std::move(job));
}

Result<std::vector<ExportJob>> Library::export_jobs()
{
    std::vector<ExportJob> jobs;
    auto statement = TRY(connection.prepare(fmt::format("{} ORDER BY created DESC, id DESC", jobs::job_columns)));
    while (TRY(statement.step())) {
        auto job = TRY(jobs::decode_job(statement));
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// A cheap look first, then the real choice under the write lock. Returns none both when nothing is
// queued and when another claimer took the last job between the two steps.
Result<std::optional<ExportJob>> Library::claim_next_export_job()
{
    // An idle editor asks on every turn of its loop; only a queued job is worth taking the
    // library's write lock for, which would hold off every other process's writes.
    {
        auto statement = TRY(connection.prepare("SELECT 1 FROM export_jobs WHERE status = 'queued' LIMIT 1"));
        if (!TRY(statement.step()))
            return std::optional<ExportJob>();
    }
    std::string id;
    bool claimed = false;
    {
        // The select and the update share the write lock, so two claimers never get one job.
        auto transaction = TRY(sqlite::Transaction::immediate(connection));
        {
            // Oldest first, with the id breaking ties between jobs created at the same time text.
            auto statement = TRY(connection.prepare("SELECT id FROM export_jobs WHERE status = 'queued' ORDER BY created ASC, id ASC LIMIT 1"));
            if (TRY(statement.step()))
                id = statement.text(0);
        }
        if (!id.empty()) {
            // The attempt is counted at the claim, not at the end, so a job that is interrupted,
            // requeued and claimed again shows 2.
            TRY(connection.execute("UPDATE export_jobs SET status = 'running', updated_at = ?1, attempt_count = attempt_count + 1, "
                                   "last_error = NULL WHERE id = ?2 AND status = 'queued'",
                { persistence::now_text(), id }));
            claimed = connection.changes() > 0;
        }
        TRY(transaction.commit());
    }
    if (!claimed)
        return std::optional<ExportJob>();
    return export_job(id);
}

// The output is checked before the status changes, so a missing file is an error and leaves the
// job running. False means that the file is there but the job was no longer running, for instance
// because it was cancelled meanwhile.
Result<bool> Library::complete_export_job(std::string_view id)
{
    auto job = TRY(export_job(id));
    if (!job)
        return velmox::fail(fmt::format("unknown export job {}", id));
    auto output = TRY(files::checked_library_path(dir, job->output_file));
    struct stat status { };
    // stat follows symbolic links, so a link to a regular file counts as output, while a directory
    // doesn't.
    if (::stat(output.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return velmox::fail(fmt::format("export job {} produced no output at {}", id, output.string()));
    TRY(connection.execute("UPDATE export_jobs SET status = 'completed', updated_at = ?1, last_error = NULL WHERE id = ?2 AND status = 'running'",
        { persistence::now_text(), id }));
    return connection.changes() > 0;
}

Result<bool> Library::fail_export_job(std::string_view id, std::string_view error)
{
    TRY(connection.execute("UPDATE export_jobs SET status = 'failed', updated_at = ?1, last_error = ?2 WHERE id = ?3 AND status = 'running'",
        { persistence::now_text(), error, id }));
    return connection.changes() > 0;
}

// Takes a running job as well as a queued one; a later complete or fail call for it then matches
// no row and returns false.
Result<bool> Library::cancel_export_job(std::string_view id)
{
    TRY(connection.execute("UPDATE export_jobs SET status = 'cancelled', updated_at = ?1, last_error = NULL "
                           "WHERE id = ?2 AND status IN ('queued', 'running')",
        { persistence::now_text(), id }));
    return connection.changes() > 0;
}

// Matches by status alone and can't tell whose job is running, so it must not be called while
// another worker is still exporting. The attempt count stays, and the note goes into last_error
// until the next claim clears it.
Result<std::uint64_t> Library::requeue_interrupted_export_jobs()
{
    TRY(connection.execute("UPDATE export_jobs SET status = 'queued', updated_at = ?1, last_error = ?2 WHERE status = 'running'",
        { persistence::now_text(), jobs::resume_note }));
    return static_cast<std::uint64_t>(connection.changes());
}

// A failed job is not counted as finished, so its request and output stay on disk.
static bool is_finished(ExportJob const& job)
{
    return job.status == ExportJobStatus::Completed || job.status == ExportJobStatus::Cancelled;
}

// Decides by the status in the job passed in, without reading the row again, so pass a freshly
// read job.
Result<bool> Library::remove_finished_export_job_files(ExportJob const& job)
{
    if (!is_finished(job))
        return false;
    for (auto const* relative : { &job.request_file, &job.output_file }) {
        auto const path = TRY(files::checked_library_path(dir, *relative));
        // A file that is already gone counts as removed. That makes a repeat harmless: if the
        // output could not be removed the first time, the next call passes over the missing
        // request and tries the output again.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return velmox::fail(velmox::platform::system_error(fmt::format("could not remove {}", path.string()), errno));
    }
    return true;
}

Result<std::uint64_t> Library::sweep_finished_export_job_files()
{
    // The folder holds the files of the few jobs still to deliver; the rows of every job
    // ever queued may be many, so the files lead.
    std::set<std::string> ids;
    std::error_code error;
    // A folder that doesn't exist yet gives an error and an immediate end, so the sweep returns 0
    // instead of failing.
    for (std::filesystem::directory_iterator it(dir / jobs::directory_name, error), end; !error && it != end; it.increment(error)) {
        auto const name = it->path().filename().string();
        std::error_code ignored;
        // Cutting at the first dot gives the job id for both names: "<id>.request.json" and
        // "<id>.mp4" become one entry in the set, so the job is handled and counted once.
        if (auto const dot = name.find('.'); dot != std::string::npos && it->is_regular_file(ignored))
            ids.insert(name.substr(0, dot));
    }
    std::uint64_t swept = 0;
    // Removal starts only after the listing is complete, so the folder isn't changed while it is
    // being iterated. The first failure ends the sweep; files removed until then stay removed.
    for (auto const& id : ids) {
        auto const job = TRY(export_job(id));
        if (job && TRY(remove_finished_export_job_files(*job)))
            ++swept;
    }
    return swept;
}

}
