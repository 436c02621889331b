/*
 * Adds, deletes and titles captures, and keeps their origins and annotation documents. Both ways
 * of adding build an Entry and pass it to insert_capture, which writes the row, its source and the
 * retention sweep in one transaction; apply_inserted_entry follows once that has committed. If it
 * fails, the capture's file is taken back only when the database confirms that the row is absent.
 * Deletion runs the other way: the row goes first, and the files follow after the commit. Changes
 * to the database come before changes to the in-memory list and the generation counter.
 */
#include "core/config/file_io.hpp"
#include "core/filename/date_format.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/library/retention.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace velmox_core::library {

using domain::Entry;

namespace persistence {

// The id is the local creation time followed by random hex, so two captures with the same time
// text still get different ids. The file name in the library is built from it.
std::string new_capture_id(filename::OffsetDateTime const& created)
{
    // Parsed once, on the first call, and dereferenced without a check: the pattern must stay one
    // that parse accepts.
    static auto const format = *filename::DateFormat::parse("%Y%m%d-%H%M%S%3f");
    return fmt::format("{}-{}", format.format(filename::OffsetDateTime::in_local_zone(created.instant)), config::random_uuid_hex());
}

std::string new_uuid()
{
    // The last group takes everything from digit 20 on, so 32 digits split into 8-4-4-4-12.
    auto hex = config::random_uuid_hex();
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4), hex.substr(20));
}

velmox::Error column_error(int column, std::string reason)
{
    return velmox::Error { fmt::format("could not convert column {}", column), { std::move(reason) } };
}

std::string now_text()
{
    return domain::rfc3339(filename::OffsetDateTime::now_local());
}

Result<bool> capture_exists(sqlite::Connection& connection, std::string_view id)
{
    auto statement = TRY(connection.prepare("SELECT 1 FROM captures WHERE id = ?1"));
    TRY(statement.bind({ id }));
    return TRY(statement.step());
}

// No row gives an empty optional, which callers can tell apart from a failed query.
Result<std::optional<std::string>> thumbnail_file(sqlite::Connection& connection, std::string_view id)
{
    auto statement = TRY(connection.prepare("SELECT file FROM thumbnails WHERE capture_id = ?1"));
    TRY(statement.bind({ id }));
    if (!TRY(statement.step()))
        return std::optional<std::string>();
    return std::optional(statement.text(0));
}

static constexpr std::string_view too_large = "capture is too large for the library database";
// SQLite integers are signed 64-bit, so unsigned sizes and times above this limit are refused
// before they are cast.
static constexpr auto int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct ImportValues {
    std::int64_t modified_ns;
    std::int64_t source_bytes;
};

static Result<ImportValues> import_values(domain::ScreenshotProvenance const& file)
{
    if (file.modified_ns > int64_max)
        return velmox::fail("number too large to fit in target type");
    if (file.source_bytes > int64_max)
        return velmox::fail(std::string(too_large));
    return ImportValues { static_cast<std::int64_t>(file.modified_ns), static_cast<std::int64_t>(file.source_bytes) };
}

// A changed file (other time or size) takes the row over.
static Result<void> upsert_import(sqlite::Connection& connection, std::string_view path, ImportValues values)
{
    return connection.execute(
        "INSERT INTO screenshot_imports (path, modified_ns, source_bytes) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(path) DO UPDATE SET modified_ns = excluded.modified_ns, source_bytes = excluded.source_bytes",
        { path, values.modified_ns, values.source_bytes });
}

// Runs inside the caller's transaction, after the capture row exists. A capture without provenance
// gets no source row. An S3 object is just recorded, while a file from the screenshot directory is
// first checked against earlier imports and then entered among them.
Result<void> record_capture_source(sqlite::Connection& connection, Entry const& entry)
{
    if (!entry.provenance)
        return {};
    if (auto const* s3 = std::get_if<domain::CaptureProvenance::S3>(&entry.provenance->source)) {
        return connection.execute(
            "INSERT INTO capture_sources (capture_id, provider, bucket, object_key, region, version_id, etag) "
            "VALUES (?1, 's3', ?2, ?3, ?4, ?5, ?6)",
            { entry.id, s3->bucket, s3->object_key, s3->region, s3->version_id, s3->etag });
    }
    auto const& file = std::get<domain::CaptureProvenance::ScreenshotDirectory>(entry.provenance->source).file;
    auto values = TRY(import_values(file));
    {
        // Path, time and size must all match to count as imported. A file at a known path whose
        // size went from 100 to 120 bytes finds no row here, is accepted, and replaces the old
        // import record below.
        auto statement = TRY(connection.prepare(
            "SELECT 1 FROM screenshot_imports WHERE path = ?1 AND modified_ns = ?2 AND source_bytes = ?3"));
        TRY(statement.bind({ file.path, values.modified_ns, values.source_bytes }));
        if (TRY(statement.step()))
            return velmox::fail(domain::ScreenshotAlreadyImported::error());
    }
    TRY(connection.execute(
        "INSERT INTO capture_sources (capture_id, provider, path, modified_ns, source_bytes) "
        "VALUES (?1, 'screenshotDirectory', ?2, ?3, ?4)",
        { entry.id, file.path, values.modified_ns, values.source_bytes }));
    return upsert_import(connection, file.path, values);
}

// Returns the captures that the retention sweep removed, for the caller to apply after the commit.
// The first row in an empty table gets sequence 1; with a highest of 41 the next gets 42.
Result<std::vector<domain::RemovedCapture>> insert_capture(Library& library, Entry const& entry,
    std::function<Result<void>()> const& place_files)
{
    auto& connection = library.connection;
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    if (entry.provenance)
        TRY(domain::validate_provenance(*entry.provenance));
    if (entry.bytes > int64_max)
        return velmox::fail(std::string(too_large));
    // Placed after the checks and before the row, so a file that cannot be put in place ends the
    // addition without an insert. The write lock is already held, which keeps the sweep at open
    // from running between the file's arrival and its row.
    TRY(place_files());
    // The sequence is computed under the write lock, so it is unique and increasing
    // across every process that adds.
    TRY(connection.execute(
        "INSERT INTO captures (id, created, file, width, height, bytes, kind, source_app, window_title, source_window_id, "
        "title, sequence) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, COALESCE(MAX(sequence), 0) + 1 FROM captures",
        { entry.id, entry.created, entry.file, entry.width, entry.height, static_cast<std::int64_t>(entry.bytes),
            domain::kind_name(entry.kind), entry.source_app, entry.window_title, entry.source_window_id, entry.title }));
    TRY(record_capture_source(connection, entry));
    // Part of the same transaction, so the new row and the removals it causes take effect
    // together.
    auto removed = TRY(retention::sweep(connection, library.retention));
    TRY(transaction.commit());
    return removed;
}

}

Result<Entry> Library::add(std::span<std::uint8_t const> png, std::uint32_t width, std::uint32_t height)
{
    return add_with_provenance(png, width, height, {}, std::nullopt, filename::OffsetDateTime::now_local());
}

Result<Entry> Library::add_with_provenance(std::span<std::uint8_t const> png, std::uint32_t width, std::uint32_t height,
    CaptureMetadata const& metadata, std::optional<domain::CaptureProvenance> const& provenance,
    filename::OffsetDateTime const& created)
{
    // Checked before anything is written to disk; insert_capture checks again because it can be
    // called with an entry built elsewhere.
    if (provenance)
        TRY(domain::validate_provenance(*provenance));
    auto local = filename::OffsetDateTime::in_local_zone(created.instant);
    Entry entry;
    entry.id = persistence::new_capture_id(local);
    entry.created = domain::rfc3339(local);
    entry.file = fmt::format("{}.png", entry.id);
    entry.width = width;
    entry.height = height;
    entry.bytes = png.size();
    entry.kind = domain::CaptureKind::Still;
    entry.source_app = metadata.source_app;
    entry.window_title = metadata.window_title;
    entry.source_window_id = metadata.source_window_id;
    entry.provenance = provenance;

    auto path = dir / entry.file;
    // The bytes are written before insert_capture takes the write lock, which then covers just the
    // link. The staged name is unlinked after insert_capture returns, on success and failure
    // alike: until then it is the twin by which the sweep at open recognises a dead addition's
    // file.
    auto staged = TRY(files::stage_library_file(path, png));
    auto removed = persistence::insert_capture(*this, entry, [&] { return files::link_staged_file(staged, path); });
    ::unlink(staged.c_str());
    if (!removed) {
        // A commit whose answer was lost may still have stored the row: then the file stays.
        auto exists = persistence::capture_exists(connection, entry.id);
        // A lookup that itself fails also keeps the file; it takes a definite no to remove it.
        if (exists && !*exists)
            ::unlink(path.c_str());
        return std::unexpected(std::move(removed).error());
    }
    persistence::apply_inserted_entry(*this, entry, *removed);
    return entry;
}

// Swaps the last extension: clip.mp4 gives clip.pointer.json, and a.b.mp4 gives a.b.pointer.json.
// Source and destination use the same rule, so a moved sidecar still sits beside its capture under
// the new id.
static std::filesystem::path sidecar_of(std::filesystem::path path)
{
    path.replace_extension("pointer.json");
    return path;
}

Result<Entry> Library::add_file_with_metadata(std::filesystem::path const& source, bool is_recording, std::uint32_t width,
    std::uint32_t height, CaptureMetadata const& metadata)
{
    // The source's own extension wins; is_recording supplies one when the name has none, but still
    // decides the kind below.
    auto extension = domain::file_extension(source.filename().native());
    if (!extension)
        extension = is_recording ? "mp4" : "png";
    auto created = filename::OffsetDateTime::now_local();
    Entry entry;
    entry.id = persistence::new_capture_id(created);
    entry.created = domain::rfc3339(created);
    entry.file = fmt::format("{}.{}", entry.id, *extension);
    auto destination = dir / entry.file;
    auto sidecar_source = sidecar_of(source);
    auto sidecar_destination = sidecar_of(destination);
    entry.width = width;
    entry.height = height;
    entry.kind = is_recording ? domain::CaptureKind::Video : domain::CaptureKind::Still;
    entry.source_app = metadata.source_app;
    entry.window_title = metadata.window_title;
    entry.source_window_id = metadata.source_window_id;

    // Moved in before the write lock is taken: from another file system the move is a copy
    // that may take seconds, and every other process's write would wait for it. The sweep at
    // open, which holds that lock, leaves a capture file without a row alone unless a staged
    // twin marks it as a dead addition's, and a moved file has none.
    if (auto moved = files::move_file(source, destination); !moved)
        return velmox::fail(fmt::format("could not file {}", source.string()), std::move(moved).error());
    // Remembered so that undoing the addition moves back just what was moved in.
    bool sidecar_moved = false;
    std::error_code missing;
    // A sidecar is optional, and an error while looking for it counts as none. Once found it must
    // move too: if that fails, the capture goes back to its source and the addition fails.
    if (std::filesystem::exists(sidecar_source, missing)) {
        if (auto moved_sidecar = files::move_file(sidecar_source, sidecar_destination); !moved_sidecar) {
            (void)files::move_file(destination, source);
            return velmox::fail("could not file recording pointer sidecar", std::move(moved_sidecar).error());
        }
        sidecar_moved = true;
    }
    std::error_code error;
    // Measured at the destination, after the move. A size that cannot be read is stored as 0
    // instead of failing the addition.
    auto size = std::filesystem::file_size(destination, error);
    entry.bytes = error ? 0 : size;

    // The files are already in place, so there is nothing left to do under the lock.
    auto removed = persistence::insert_capture(*this, entry, [] { return Result<void> {}; });
    if (!removed) {
        // A commit whose answer was lost may still have stored the row: then the files stay.
        auto exists = persistence::capture_exists(connection, entry.id);
        // The results of moving back are dropped, so that the caller gets the error that stopped
        // the addition.
        if (exists && !*exists) {
            (void)files::move_file(destination, source);
            if (sidecar_moved)
                (void)files::move_file(sidecar_destination, sidecar_source);
        }
        return std::unexpected(std::move(removed).error());
    }
    persistence::apply_inserted_entry(*this, entry, *removed);
    return entry;
}

// An unknown id is no error: it returns a default Deletion and leaves the list and generation
// alone. Because files are removed after the commit, an interruption in between can leave files
// without a row, but no row whose files this call has removed.
Result<Library::Deletion> Library::delete_capture(std::string_view id)
{
    domain::RemovedCapture removed;
    {
        auto transaction = TRY(sqlite::Transaction::immediate(connection));
        // Read under the write lock, so the entry whose files are removed later is the row deleted
        // here, even when another process writes too.
        auto all = TRY(persistence::read_entries(connection));
        auto found = std::ranges::find(all, id, &Entry::id);
        if (found == all.end()) {
            TRY(transaction.commit());
            return Deletion {};
        }
        removed.entry = std::move(*found);
        // Fetched before the DELETE, because remove_capture_files needs the name once the row is
        // gone.
        removed.thumbnail = TRY(persistence::thumbnail_file(connection, id));
        TRY(connection.execute("DELETE FROM captures WHERE id = ?1", { id }));
        TRY(transaction.commit());
    }
    // A list that has not been loaded is left so; there is nothing in it to erase.
    if (entries.loaded())
        std::erase_if(entries.list(), [&](Entry const& entry) { return entry.id == id; });
    ++generation;
    Deletion deletion { true, files::remove_capture_files(dir, removed) };
    // unique drops adjacent repeats only: a, a, b, a becomes a, b, a. It returns the leftover
    // tail, which the erase then cuts off.
    auto repeated = std::ranges::unique(deletion.warnings);
    deletion.warnings.erase(repeated.begin(), repeated.end());
    return deletion;
}

Result<std::vector<domain::ScreenshotImport>> Library::screenshot_imports()
{
    std::vector<domain::ScreenshotImport> imports;
    auto statement = TRY(connection.prepare("SELECT path, modified_ns, source_bytes FROM screenshot_imports ORDER BY path"));
    while (TRY(statement.step())) {
        auto modified = TRY(statement.integer(1));
        // Times and sizes are written from checked unsigned values, so a negative one is not
        // something import_values lets through. Casting it would turn -1 into 2^64-1, hence the
        // error; one such row fails the whole listing.
        if (modified < 0)
            return velmox::fail("invalid screenshot modification time in library database");
        auto bytes = TRY(statement.integer(2));
        if (bytes < 0)
            return velmox::fail("invalid screenshot byte length in library database");
        imports.push_back({ statement.text(0), static_cast<std::uint64_t>(modified), static_cast<std::uint64_t>(bytes) });
    }
    return imports;
}

Result<void> Library::record_exported_file(std::filesystem::path const& path)
{
    // Enters the file in the table that record_capture_source consults, without creating a
    // capture. Adding that file later from the screenshot directory, with the same path, time and
    // size, is then refused as already imported.
    auto file = TRY(domain::ScreenshotProvenance::of_file(path)).provenance;
    auto values = TRY(persistence::import_values(file));
    return persistence::upsert_import(connection, file.path, values);
}

Result<std::optional<std::string>> Library::doc(std::string_view id)
{
    // A capture without a document gives an empty optional, which differs from a stored document
    // with empty text.
    auto statement = TRY(connection.prepare("SELECT document FROM annotation_documents WHERE capture_id = ?1"));
    TRY(statement.bind({ id }));
    if (!TRY(statement.step()))
        return std::optional<std::string>();
    return std::optional(statement.text(0));
}

Result<void> Library::set_doc(std::string_view id, std::string_view document)
{
    // Each capture has one document: a second call for the same id replaces its text and time
    // instead of adding a row.
    return connection.execute(
        "INSERT INTO annotation_documents (capture_id, document, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(capture_id) DO UPDATE SET document = excluded.document, updated_at = excluded.updated_at",
        { id, document, persistence::now_text() });
}

Result<std::optional<std::string>> Library::set_title(std::string_view id, std::string_view title)
{
    // The normalized title is what gets stored, put in the list and returned, so the caller can
    // show it without reading it back.
    auto normalized = TRY(domain::normalize_capture_title(title));
    TRY(connection.execute("UPDATE captures SET title = ?1 WHERE id = ?2", { normalized, id }));
    // SQLite counts a matched row even when its title stays the same, so 0 means that the id does
    // not exist. The list and generation are still untouched at this point.
    if (connection.changes() != 1)
        return velmox::fail(fmt::format("cannot title unknown capture {}", id));
    auto found = std::ranges::find(entries, id, &Entry::id);
    if (found == entries.end())
        return velmox::fail(fmt::format("capture index lost {}", id));
    found->title = normalized;
    ++generation;
    return normalized;
}

}
