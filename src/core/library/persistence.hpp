#pragma once

#include "core/library/domain.hpp"
#include "core/sqlite.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core {
using velmox::Result;
}

// The library database: opening, migrating and reading it. Every function runs on the
// caller's thread with the caller's own connection.
namespace velmox_core::library {
class Library;
}

namespace velmox_core::library::persistence {

// "library.sqlite3" inside the library directory.
std::filesystem::path database_path(std::filesystem::path const& directory);

// Opens the library directory's database (created when missing, mode 0600), sets the
// 5-second busy timeout and foreign keys, and migrates it to the current schema. Fails
// with "could not open {}", "could not protect {}", the refusal of an unsupported
// version (the file is then not written) or the migration's error.
Result<sqlite::Connection> open_database(std::filesystem::path const& directory);

// Brings a database at version 0 or 4 to 12 to the current version in one immediate
// transaction: wholly or not at all.
Result<void> migrate(sqlite::Connection& connection);

// Removes flattened exports in "exports" that no `exports` row names any more.
Result<void> reconcile_exports_dir(sqlite::Connection& connection, std::filesystem::path const& directory);

// Removes what a process killed while adding left behind: capture files (with their
// pointer tracks) and thumbnails that no row names, and hidden temporary files older than
// a minute. Holds the write lock while it looks, as every adder does while it names files.
Result<void> reconcile_capture_files(sqlite::Connection& connection, std::filesystem::path const& directory);

// Every capture, newest first (by creation instant, then by insertion within the same
// millisecond). One bad row fails the whole load.
Result<std::vector<domain::Entry>> load_entries(sqlite::Connection& connection);

// Fails as load_entries would on a row whose numbers or kind are damaged (a negative width,
// an unknown kind), without reading the list: the check of a library opened deferred.
Result<void> check_entries(sqlite::Connection& connection);

// Whether an earlier check (this process's or another's) found the rows sound at the
// database's present state, so that a deferred open need not scan them again. False
// whenever that cannot be known.
bool rows_known_sound(sqlite::Connection& connection, std::filesystem::path const& database);

// Remembers the database's present state as sound when no other connection has committed
// since `checked_data_version`, read before the rows were last checked or loaded: every
// change since is then this connection's own. Gives up rather than waits for a writer;
// failures are ignored. Leaves the busy timeout at zero, for a connection about to close.
void remember_sound_rows(sqlite::Connection& connection, std::filesystem::path const& database, std::int64_t checked_data_version);

// The same rows without the file-path check, for code that only deletes them.
Result<std::vector<domain::Entry>> read_entries(sqlite::Connection& connection);

// Decodes one row of the entry query.
Result<domain::Entry> decode_entry(sqlite::Statement const& row);

// Where a capture stands in the list order, "julianday(c.created) DESC, c.sequence DESC",
// read from those two columns of a row.
struct ListOrderKey {
    bool readable = false; // julianday() gave a day: unreadable creation times sort last
    double day = 0.0;
    std::int64_t sequence = 0;

    // Reads the julianday() value from `day_column` and the sequence from the next one.
    static Result<ListOrderKey> of_row(sqlite::Statement const& row, int day_column);
    // True when `a` comes before `b` in the list.
    static bool before(ListOrderKey const& a, ListOrderKey const& b);
};

// The data_version pragma: it moves when another connection commits.
Result<std::int64_t> data_version(sqlite::Connection& connection);

// "%Y%m%d-%H%M%S%3f" of the local creation time, a hyphen and 32 random hex digits.
std::string new_capture_id(filename::OffsetDateTime const& created);

// Inserts the capture row and its source rows and runs the retention sweep, in one
// immediate transaction. `place_files` puts staged capture files under their names first,
// inside that transaction: the sweep of unnamed files (reconcile_capture_files) holds the
// same write lock, so it never takes a file whose row is about to be committed. It must be
// quick (a link or rename): every other writer waits for it. Returns the captures the sweep
// deleted.
Result<std::vector<domain::RemovedCapture>> insert_capture(Library& library, domain::Entry const& entry,
    std::function<Result<void>()> const& place_files);

// Writes the entry's provenance rows inside the caller's transaction; a screenshot that is
// already recorded fails with domain::ScreenshotAlreadyImported.
Result<void> record_capture_source(sqlite::Connection& connection, domain::Entry const& entry);

// Whether a `captures` row with that id exists.
Result<bool> capture_exists(sqlite::Connection& connection, std::string_view id);

// After an insert's commit: the removed captures out of `entries`, the new one in at its
// place, `generation` moved, the removed captures' files deleted (problems logged).
void apply_inserted_entry(Library& library, domain::Entry entry, std::vector<domain::RemovedCapture> const& removed);

// The thumbnail file a `thumbnails` row names for the capture, if any.
Result<std::optional<std::string>> thumbnail_file(sqlite::Connection& connection, std::string_view id);

// The 36-character lower-case hyphenated form of a fresh random version-4 UUID.
std::string new_uuid();

// "could not convert column {}" (counting from 0) with the reason as cause: how a row
// that cannot be read fails.
velmox::Error column_error(int column, std::string reason);

// The current local time as the library stores it.
std::string now_text();

}
