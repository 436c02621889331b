/*
 * Deletes captures that exceed the configured count, age or total size, and brings the in-memory
 * list in line after an insert. The sweep touches database rows only and returns what it removed,
 * with the thumbnail names. apply_inserted_entry() takes that result after the commit, updates the
 * list and deletes the files, so that a rolled-back transaction leaves no row without its file.
 */
#include "core/library/retention.hpp"

#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/library/search.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

namespace velmox_core::library {

namespace retention {

static constexpr std::string_view log_target = "velmox_core::library::retention";

Result<std::vector<domain::RemovedCapture>> sweep(sqlite::Connection& connection, config::RetentionPreferences const& limits)
{
    if (!limits.max_entries && !limits.max_age_days && !limits.max_bytes)
        return std::vector<domain::RemovedCapture>();
    auto captures = TRY(persistence::read_entries(connection));
    std::unordered_set<std::string> protected_ids;
    {
        auto statement = TRY(connection.prepare("SELECT capture_id FROM capture_tags WHERE tag = ?1 COLLATE NOCASE"));
        TRY(statement.bind({ search::retention_protected_tag }));
        while (TRY(statement.step()))
            protected_ids.insert(statement.text(0));
    }
    std::optional<filename::Instant> cutoff;
    if (limits.max_age_days) {
        auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        cutoff = now - std::chrono::seconds(*limits.max_age_days * 86'400);
    }

    // The kept unprotected captures are always the newest ones: the first that breaks a
    // limit ends the run, and every older unprotected capture goes with it.
    std::vector<domain::RemovedCapture> removed;
    std::uint64_t kept = 0;
    std::uint64_t total = 0;
    bool stopped = false;
    // Relies on the rows coming newest first. With a limit of 100 bytes and sizes 60, 30, 20 and
    // 5, the sums run 60, 90, 110: the 20 breaks the limit and goes, and the 5 goes too although
    // it would still fit.
    for (auto& capture : captures) {
        // Protected captures use up neither the count nor the byte limit.
        if (protected_ids.contains(capture.id))
            continue;
        bool keep = false;
        if (!stopped && !(limits.max_entries && kept >= *limits.max_entries)) {
            // Saturates instead of wrapping, since a wrapped sum would look small and pass the
            // limit.
            auto sum = total > std::numeric_limits<std::uint64_t>::max() - capture.bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                                        : total + capture.bytes;
            // The newest unprotected capture passes the byte limit whatever its size.
            bool fits = !limits.max_bytes || kept == 0 || sum <= *limits.max_bytes;
            bool young = true;
            if (cutoff) {
                auto instant = domain::parse_rfc3339(capture.created);
                // A creation time that cannot be parsed never expires by age.
                young = !instant || *instant >= *cutoff;
            }
            if (fits && young) {
                keep = true;
                ++kept;
                total = sum;
            }
        }
        if (!keep) {
            stopped = true;
            removed.push_back({ std::move(capture), std::nullopt });
        }
    }
    // Looked up before any DELETE, while the rows naming the thumbnails are still there.
    for (auto& capture : removed)
        capture.thumbnail = TRY(persistence::thumbnail_file(connection, capture.entry.id));
    for (auto const& capture : removed)
        TRY(connection.execute("DELETE FROM captures WHERE id = ?1", { capture.entry.id }));
    return removed;
}

}

namespace persistence {

// Takes the removed captures out of `entries` and puts the new one in at its place.
static void place_inserted_entry(std::vector<domain::Entry>& entries, domain::Entry entry,
    std::unordered_set<std::string_view> const& removed_ids)
{
    std::erase_if(entries, [&](domain::Entry const& existing) { return removed_ids.contains(existing.id); });
    // The sweep may have removed the new capture itself, for instance when its creation time is
    // already past the age limit.
    if (removed_ids.contains(entry.id))
        return;
    // In front of the first entry that is not newer; texts that do not parse sort last.
    auto instant = domain::parse_rfc3339(entry.created);
    auto place = std::ranges::find_if(entries, [&](domain::Entry const& existing) {
        auto other = domain::parse_rfc3339(existing.created);
        if (!instant)
            return !other;
        // Equal instants put the new entry first: into 12:00, 11:00, 10:00 a new 11:00 goes in at
        // index 1.
        return !other || *other <= *instant;
    });
    entries.insert(place, std::move(entry));
}

void apply_inserted_entry(Library& library, domain::Entry entry, std::vector<domain::RemovedCapture> const& removed)
{
    // The views point into `removed`, which must stay unchanged while the set is in use.
    std::unordered_set<std::string_view> removed_ids;
    for (auto const& capture : removed)
        removed_ids.insert(capture.entry.id);
    // A list not read yet will be read with the new row in it.
    if (library.entries.loaded())
        place_inserted_entry(library.entries.list(), std::move(entry), removed_ids);
    ++library.generation;
    for (auto const& capture : removed) {
        for (auto const& warning : files::remove_capture_files(library.dir, capture))
            velmox::log::warn(retention::log_target, "capture cleanup warning: {}", warning);
    }
}

}

}
