#pragma once

#include "core/config/preferences.hpp"
#include "core/library/cloud_upload.hpp"
#include "core/library/domain.hpp"
#include "core/library/entry_list.hpp"
#include "core/library/ranking.hpp"
#include "core/library/search.hpp"
#include "core/sqlite.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmox_core {
using velmox::Result;
}

namespace velmox_core::library {

namespace cloud {
struct CheckedUpload;
}

// A cloud export's bytes on disk under a hidden name, not yet an upload. Removed when
// dropped, unless Library::create_cloud_upload took it.
class StagedCloudExport {
public:
    StagedCloudExport(StagedCloudExport&& other) noexcept;
    StagedCloudExport& operator=(StagedCloudExport&& other) noexcept;
    StagedCloudExport(StagedCloudExport const&) = delete;
    StagedCloudExport& operator=(StagedCloudExport const&) = delete;
    ~StagedCloudExport();

private:
    friend class Library;
    StagedCloudExport(std::string export_id, std::string relative, std::filesystem::path staged);

    std::string m_export_id;
    // "exports/<id>.<extension>"
    std::string m_relative;
    // Empty once taken.
    std::filesystem::path m_staged;
};

// An open capture library: its directory, this process's own connection to its database
// and every capture, newest first. Used by one thread at a time; every process and
// worker thread opens its own.
class Library {
public:
    // The default library directory, "library" in the application support directory.
    // Fails like config::app_support_dir ("HOME is not set", "HOME is not an absolute
    // path: …").
    static Result<std::filesystem::path> dir_path();

    // Opens the library in the default directory.
    static Result<Library> open();
    // Opens the library in `directory`: creates it (0700), opens and migrates the
    // database, removes orphaned flattened exports and loads every entry. Fails with
    // "could not create {}", the database's and migration's errors, or the first bad
    // row's. The library then stays with the calling thread.
    static Result<Library> open(std::filesystem::path directory);
    // Opens the default library as open() does, but reads the entry list only when something
    // asks for it: adding a capture then costs the same however many the library holds. A row
    // with damaged numbers or kind ("invalid capture width in library database") still fails
    // the open, through a scan that builds no entry; the scan is skipped while the file is as
    // a check or load left it, give or take that library's own writes.
    static Result<Library> open_deferred();
    static Result<Library> open_deferred(std::filesystem::path directory);

    // The entry list reads through this library's own connection, so a move points it there.
    Library(Library&& other) noexcept;
    // Closes the connection; first notes the file's state as checked when no one else has
    // written since (see persistence::remember_sound_rows).
    ~Library();
    Library& operator=(Library&& other) noexcept;

    // The entry with that id in `entries`; no database access.
    domain::Entry const* entry(std::string_view id) const;

    // Reloads the entries when another connection has committed since the last load.
    // True when `entries` was replaced (and `generation` moved), false when nothing
    // changed; on failure the list is kept and the next call tries again.
    Result<bool> refresh();

    // Adding, filing and deleting captures. Each addition is one immediate transaction
    // together with the retention sweep; the file is written (or moved in) first and
    // taken away again when the row is not committed.

    // A still from PNG bytes, now, with no metadata.
    Result<domain::Entry> add(std::span<std::uint8_t const> png, std::uint32_t width, std::uint32_t height);
    // A still from PNG bytes with where it came from. An invalid provenance, or a
    // screenshot file that is already in the library (told apart with
    // domain::ScreenshotAlreadyImported::is), fails and leaves no file behind.
    Result<domain::Entry> add_with_provenance(std::span<std::uint8_t const> png, std::uint32_t width, std::uint32_t height,
        CaptureMetadata const& metadata, std::optional<domain::CaptureProvenance> const& provenance,
        filename::OffsetDateTime const& created);
    // Moves an existing still or recording into the library, with the pointer track
    // beside it ("<stem>.pointer.json"). Fails with "could not file {}" or "could not file
    // recording pointer sidecar"; on failure the files are back where they were.
    Result<domain::Entry> add_file_with_metadata(std::filesystem::path const& source, bool is_recording, std::uint32_t width,
        std::uint32_t height, CaptureMetadata const& metadata);

    struct Deletion {
        bool deleted = false;
        std::vector<std::string> warnings; // files that could not be removed
    };
    // Deletes the row (and with it the document, thumbnail row, text, tags and source)
    // and only after the commit removes the capture's files.
    Result<Deletion> delete_capture(std::string_view id);

    // Every screenshot-folder file already taken into the library, by path.
    Result<std::vector<domain::ScreenshotImport>> screenshot_imports();
    // Remembers a file this program saved into the screenshot folder, so that it is never
    // imported back as a new capture.
    Result<void> record_exported_file(std::filesystem::path const& path);

    // The annotation document of a capture, stored and returned unchanged.
    Result<std::optional<std::string>> doc(std::string_view id);
    Result<void> set_doc(std::string_view id, std::string_view document);
    // Stores the normalised title (NULL when it normalises to nothing) and returns it.
    Result<std::optional<std::string>> set_title(std::string_view id, std::string_view title);

    // Thumbnails: each store writes a new file, switches the row to it and only then
    // removes the previous file. A read that finds a row whose file is gone or no PNG
    // removes the row and returns none, so the caller renders the thumbnail again.
    Result<domain::Thumbnail> store_thumbnail(std::string_view id, std::span<std::uint8_t const> png, std::uint32_t width,
        std::uint32_t height);
    Result<std::optional<domain::Thumbnail>> thumbnail(std::string_view id);

    // Tags, flags, recognised text and search. The id lookups go through `entries`, so a
    // capture another process added is unknown until the next refresh.
    Result<std::vector<std::string>> capture_tags(std::string_view id);
    Result<search::CaptureFlags> capture_flags(std::string_view id);
    // Replaces the user tags (the flags stay) and returns them normalised and sorted.
    Result<std::vector<std::string>> set_capture_tags(std::string_view id, std::vector<std::string> const& tags);
    Result<search::CaptureFlags> set_capture_flags(std::string_view id, bool favorite, bool retention_protected);
    // Ranked hits of the text query (at most 500), or every capture passing the filters in
    // list order when the query has no term.
    Result<std::vector<search::SearchHit>> search_captures(std::string_view query, search::SearchFilters const& filters);
    Result<search::SearchIndexStatus> search_index_status();
    // The stills that need text recognition (all of them when `all`), newest first.
    Result<std::vector<search::OcrCandidate>> ocr_candidates(bool all);
    Result<void> store_ocr_text(std::string_view id, std::string_view text);
    Result<void> delete_ocr_index();

    // The durable export-job queue. Transitions that do not apply return false.
    Result<domain::ExportJob> queue_export_job(std::optional<std::string> const& capture_id, domain::ExportJobKind kind,
        std::string_view extension, std::span<std::uint8_t const> request);
    Result<std::optional<domain::ExportJob>> export_job(std::string_view id);
    // Newest first.
    Result<std::vector<domain::ExportJob>> export_jobs();
    // Moves the oldest queued job to running; two claimers never get the same job.
    Result<std::optional<domain::ExportJob>> claim_next_export_job();
    // Fails with "unknown export job {}" or "export job {} produced no output at {}".
    Result<bool> complete_export_job(std::string_view id);
    Result<bool> fail_export_job(std::string_view id, std::string_view error);
    Result<bool> cancel_export_job(std::string_view id);
    // Puts jobs left running by an ended process back in the queue; returns how many.
    Result<std::uint64_t> requeue_interrupted_export_jobs();
    // Removes the request and output files of a completed or cancelled job: nothing reads
    // them once its result is delivered or dropped. The row keeps its status and history; a
    // job in another state keeps its files (false). Fails with "could not remove {}".
    Result<bool> remove_finished_export_job_files(domain::ExportJob const& job);
    // The same for every job with files left in "export-jobs" (as earlier versions left the
    // files of every job); returns how many jobs' files went. Files no row names are left.
    Result<std::uint64_t> sweep_finished_export_job_files();

    // Managed cloud uploads and their shares. Every transition names the state it leaves,
    // so of two racing callers the second gets none, false or a "changed state" error.

    // Checks everything, then keeps the export under "exports" with a "queued" upload.
    // The bytes are written before the write lock is taken and moved into place with the
    // rows; a failure leaves no row and no file behind.
    Result<domain::CloudUpload> create_cloud_upload(std::optional<std::string> const& capture_id,
        std::string_view public_filename, std::optional<std::string> const& title, domain::SharePolicy const& policy,
        std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height, std::string_view sha256_hex);
    // The writing half of create_cloud_upload, for a caller with other work to wait for
    // meanwhile: the bytes written and synced under a hidden name in "exports", which the
    // returned object removes unless create_cloud_upload takes it. Fails with
    // "managed sharing accepts only PNG, GIF, or MP4 media" or the file's errors.
    Result<StagedCloudExport> stage_cloud_export(std::span<std::uint8_t const> bytes);
    // create_cloud_upload for bytes staged already by stage_cloud_export: every check, then
    // the staged file moved into place with the rows.
    Result<domain::CloudUpload> create_cloud_upload(std::optional<std::string> const& capture_id,
        std::string_view public_filename, std::optional<std::string> const& title, domain::SharePolicy const& policy,
        std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height, std::string_view sha256_hex,
        StagedCloudExport staged);
    Result<std::optional<domain::CloudUpload>> cloud_upload(std::string_view id);
    // Newest first; uploads whose export row is gone are not listed.
    Result<std::vector<domain::CloudUpload>> cloud_uploads();
    // Fails with "invalid library-relative path {}".
    Result<std::filesystem::path> cloud_export_path(domain::CloudUpload const& upload);
    // "queued" to "uploading"; none when the upload was not queued.
    Result<std::optional<domain::CloudUpload>> begin_cloud_upload_attempt(std::string_view id);
    Result<void> record_cloud_allocation(std::string_view id, domain::CloudAllocation const& allocation);
    Result<void> clear_cloud_allocation(std::string_view id);
    // "uploading" to "ready" with a live share; the tokens are forgotten.
    Result<void> finish_cloud_upload(std::string_view id, std::string_view share_url);
    // "uploading" to "blocked" with the first 2048 characters of the error.
    Result<void> block_cloud_upload(std::string_view id, std::string_view error);
    // True when this call revoked the share, false when no live share has that id.
    Result<bool> revoke_cloud_share(std::string_view share_id);
    // After the capture's hosted exports are gone: its shares revoked, its uploads "deleted".
    Result<void> retire_cloud_uploads(std::string_view capture_id);
    // Stores the (already normalised) title of the share's export.
    Result<void> set_cloud_share_title(std::string_view share_id, std::string_view title);

    // The limits the sweep after an addition applies; none after open. Whoever opens a
    // library to add captures copies the user's preferences in.
    config::RetentionPreferences retention;
    std::filesystem::path dir;
    EntryList entries;
    sqlite::Connection connection;
    // The data_version at which `entries` was last loaded.
    std::int64_t data_version = 0;
    // Moves by one each time this library changes `entries`.
    std::uint64_t generation = 0;

private:
    // Installed on the connection by the first text search.
    std::optional<search::Ranking> m_ranking;
    // Positions in `entries` by id, for entry(); checked on each use.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view> {}(id); }
    };
    mutable std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> m_entry_index;
    mutable unsigned m_entry_index_misses = 0;

    // create_cloud_upload's keeping half, once its checks have passed.
    Result<domain::CloudUpload> insert_cloud_upload(std::optional<std::string> const& capture_id, std::string_view public_filename,
        domain::SharePolicy const& policy, std::size_t bytes, std::uint32_t width, std::uint32_t height,
        cloud::CheckedUpload const& checked, StagedCloudExport staged);

    Library(std::filesystem::path directory, sqlite::Connection connection)
        : dir(std::move(directory))
        , connection(std::move(connection))
    {
    }
};

}
