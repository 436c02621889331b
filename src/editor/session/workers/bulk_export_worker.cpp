/*
 * Copies chosen library files into a new folder named after the local time, on a detached thread.
 * start() does everything that needs the library on the caller's thread and reduces the ids to a
 * Job of paths and names, so the thread never touches the library. The outcome comes back through
 * a channel whose receiver also marks the worker as busy: start() refuses while it is held, and
 * poll() drops it once the outcome is there or the sender is gone.
 */
#include "editor/session/workers/bulk_export_worker.hpp"

#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/filename/filename.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/output/unique.hpp"
#include "core/worker/thread.hpp"
#include "platform/file_io.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>

namespace velmox_editor::gallery {

namespace fs = std::filesystem;
using velmox::fail;
using ExportOutcome = velmox::Result<BulkExportResult>;

namespace {

struct Item {
    fs::path source;
    std::string target_name;
};

// All that the thread works from, held by value, so nothing in it refers back to the library or
// the caller's ids.
struct Job {
    fs::path save_folder;
    std::vector<Item> items;
};

std::string folder_name_now()
{
    auto const now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
    return fmt::format("Velmox Export {}", text);
}

// A folder of its own: two exports in the same second get "… 2", "… 3" and so on.
velmox::Result<fs::path> create_export_folder(fs::path const& save_folder)
{
    auto const name = folder_name_now();
    for (int attempt = 1; attempt <= velmox_core::output::max_unique_candidates; ++attempt) {
        auto const folder = save_folder / (attempt == 1 ? name : fmt::format("{} {}", name, attempt));
        // mkdir tests and claims the name in one step, so two exports racing for it cannot both
        // get the same folder.
        if (::mkdir(folder.c_str(), 0777) == 0)
            return folder;
        // Only a taken name is worth the next number; any other error ends the search at once.
        if (errno != EEXIST)
            return fail(velmox::platform::system_error(fmt::format("could not create {}", folder.string()), errno));
    }
    return fail(fmt::format("could not create a unique bulk export directory in {}", save_folder.string()));
}

// One flush for every copy, as `cp` followed by `sync` would do, instead of one per file.
velmox::Result<> sync_file_system(fs::path const& folder)
{
    // syncfs flushes the whole file system that holds the descriptor, so opening the folder is
    // enough to reach the copies in it.
    velmox::platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0)
        return fail(velmox::platform::system_error(fmt::format("could not write {} to disk", folder.string()), errno));
    return {};
}

ExportOutcome run(Job const& job)
{
    std::error_code error;
    // Makes missing parents as well, since the mkdir for the export folder adds just one level. A
    // save folder that already exists is no error.
    fs::create_directories(job.save_folder, error);
    if (error)
        return fail(fmt::format("could not create output directory {}", job.save_folder.string()), velmox::Error { error.message(), {} });
    auto const folder = TRY(create_export_folder(job.save_folder));
    // Half an export would pass for a whole one: on any failure nothing is kept.
    auto const copied = [&]() -> velmox::Result<> {
        // A failing TRY leaves only this lambda, not run(), so the cleanup below still takes
        // place.
        for (auto const& item : job.items)
            TRY(velmox_core::output::copy_unique(item.source, folder, item.target_name, velmox_core::output::Sync::ByCaller));
        return sync_file_system(folder);
    }();
    if (!copied) {
        // The folder was made by this run, so removing it whole takes no earlier export along. The
        // caller gets the copy's failure, whatever the removal reports.
        fs::remove_all(folder, error);
        return fail(copied.error());
    }
    return BulkExportResult { folder, job.items.size() };
}

velmox::Result<Job> make_job(velmox_core::library::Library& library, std::vector<std::string> const& ids)
{
    std::vector<velmox_core::library::domain::Entry const*> entries;
    std::set<std::string_view> seen;
    for (auto const& id : ids) {
        // A repeated id is exported once, at its first place: a, b, a becomes a, b. The views in
        // the set point into `ids`, which outlives it.
        if (!seen.insert(id).second)
            continue;
        auto const* entry = library.entry(id);
        if (!entry)
            return fail(fmt::format("capture {} is no longer in the library", id));
        entries.push_back(entry);
    }
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    Job job;
    for (auto const* entry : entries) {
        auto source = TRY(velmox_core::library::files::checked_library_path(library.dir, entry->file));
        auto name = velmox_core::filename::render(preferences.filename_template, entry->template_context());
        job.items.push_back({ std::move(source), std::move(name) });
    }
    // The default is looked up only when no folder is set, so its failure cannot stop an export
    // that does not need it.
    if (preferences.delivery.output_directory)
        job.save_folder = *preferences.delivery.output_directory;
    else
        job.save_folder = TRY(velmox_core::config::default_screenshot_directory());
    return job;
}

}

velmox::Result<> BulkExportWorker::start(velmox_core::library::Library& library, std::vector<std::string> const& ids)
{
    // Held until poll() has taken the outcome, so a finished export that was not polled yet still
    // counts as running.
    if (m_result)
        return fail("another bulk export is already running");
    if (ids.empty())
        return fail("select at least one capture to export");
    if (ids.size() > bulk_export_limit)
        return fail(fmt::format("bulk exports cannot exceed {} captures", bulk_export_limit));
    auto job = TRY(make_job(library, ids));
    auto [sender, receiver] = velmox_core::worker::unbounded_channel<ExportOutcome>();
    // The session may end while files are still being copied; the process waits for them
    // rather than leave a half-filled folder behind.
    auto started = velmox_core::worker::start_detached({ "velmox-bulk-export", "vx-bulk-export" },
        [job = std::move(job), sender = std::move(sender), hold = velmox_core::worker::hold_process_end()]() mutable {
            // The hold on the process end belongs to the closure, so it lasts through the copies,
            // the flush and any cleanup in run().
            sender.send(run(job));
        });
    if (!started)
        return fail(std::move(started).error());
    // Stored only after the thread has started, so a failed start leaves the worker idle and ready
    // for another try.
    m_result.emplace(std::move(receiver));
    return {};
}

std::optional<ExportOutcome> BulkExportWorker::poll()
{
    if (!m_result)
        return std::nullopt;
    auto received = m_result->try_receive();
    if (std::holds_alternative<velmox_core::worker::ChannelEmpty>(received))
        return std::nullopt;
    // Anything but an empty channel ends the export, so the worker is freed before the outcome is
    // looked at, for success and failure alike.
    m_result.reset();
    if (auto* outcome = std::get_if<ExportOutcome>(&received))
        return std::move(*outcome);
    return ExportOutcome(fail("bulk export worker stopped unexpectedly"));
}

}
