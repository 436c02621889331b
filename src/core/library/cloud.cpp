/*
 * Keeps managed cloud uploads in the library database together with the media files they publish.
 * Creation checks the input, writes the bytes to a staged file, then installs that file and
 * inserts its exports and uploads rows under one immediate transaction. From there the status
 * column is the guard: a queued upload becomes uploading when an attempt begins, and an allocation
 * can be recorded or cleared, or the upload made ready or blocked, only while it is uploading.
 * Retiring a capture marks its uploads deleted from whichever status they have. Several updates
 * put the expected status in their WHERE clause and read connection.changes() straight afterwards
 * to learn whether the row still matched.
 */
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/text/unicode.hpp"

#include <cerrno>
#include <cctype>
#include <fmt/core.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace velmox_core::library {

using domain::CloudAllocation;
using domain::CloudUpload;

namespace cloud {

// Counted in characters as text::next_scalar steps over them, not in bytes, so a stored message
// can be longer than 2048 bytes.
static constexpr std::size_t max_last_error_chars = 2048;

// The 36 columns of domain::CloudUpload, in its field order.
static constexpr std::string_view record_query
    = "SELECT u.id, u.capture_id, u.export_id, u.client_asset_id, e.file, e.public_filename, e.title, e.bytes, "
      "e.sha256_hex, e.width, e.height, u.status, u.upload_session_id, u.upload_token, u.upload_expires_at, "
      "u.allocation_origin, u.allocation_identity, u.remote_id, u.share_id, u.share_token, u.remote_url, "
      "u.attempt_count, u.upload_mode, u.upload_plan_url, u.next_attempt_at, u.last_error, u.created, u.updated_at, "
      "u.share_expires_at, u.passphrase_salt, u.passphrase_verifier, u.allow_download, s.revoked_at, e.mime_type, "
      "u.callouts_json, u.agent_metadata_json "
      "FROM uploads u JOIN exports e ON e.id = u.export_id LEFT JOIN shares s ON s.upload_id = u.id "
      "WHERE u.provider = 'velmox-cloud'";

// Both views point at the string literals in sniff_media, so a Media can be copied and kept after
// that function returns.
struct Media {
    std::string_view mime_type;
    std::string_view extension;
};

// Judges the type from the leading bytes alone. The result supplies both the extension of the
// stored file and the mime_type of its row, so the two cannot disagree for the same bytes. Empty
// or unknown input gives nullopt, which the callers turn into a refusal.
static std::optional<Media> sniff_media(std::span<std::uint8_t const> bytes)
{
    static constexpr std::uint8_t png[] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    auto starts_with = [&](std::span<std::uint8_t const> prefix) {
        return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
    };
    if (starts_with(png))
        return Media { "image/png", "png" };
    static constexpr std::uint8_t gif87a[] = { 'G', 'I', 'F', '8', '7', 'a' };
    static constexpr std::uint8_t gif89a[] = { 'G', 'I', 'F', '8', '9', 'a' };
    if (starts_with(gif87a) || starts_with(gif89a))
        return Media { "image/gif", "gif" };
    static constexpr std::uint8_t ftyp[] = { 'f', 't', 'y', 'p' };
    // The box type of an MP4 follows a four-byte size, hence the offset of 4. The length test must
    // come first, because the comparison reads bytes 4 to 7.
    if (bytes.size() >= 16 && std::equal(std::begin(ftyp), std::end(ftyp), bytes.begin() + 4))
        return Media { "video/mp4", "mp4" };
    return std::nullopt;
}

// Accepts the 64 hex digits of a SHA-256 digest (32 bytes, two digits each) and folds them to
// lower case, so one digest has one stored spelling. Only the form is examined; the caller
// supplies the digest that belongs to the bytes.
static std::optional<std::string> lower_case_checksum(std::string_view text)
{
    if (text.size() != 64)
        return std::nullopt;
    std::string lower;
    for (char c : text) {
        // The cast is required because char may be signed: a byte such as 0xC3 would reach
        // isxdigit as a negative number, which is undefined behaviour.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lower;
}

// The limit of 255 counts bytes, while the control-character test works on decoded characters.
static bool valid_public_filename(std::string_view name)
{
    if (name.empty() || name.size() > 255)
        return false;
    std::size_t position = 0;
    while (position < name.size()) {
        // next_scalar moves position forward, so the loop has no increment of its own. Decoding
        // first matters for the upper range: the letter ß is stored as C3 9F, and a test on single
        // bytes would reject it for the 9F.
        auto c = text::next_scalar(name, position);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return false;
    }
    return true;
}

// The first `limit` characters, never cutting one in half.
static std::string_view first_characters(std::string_view text, std::size_t limit)
{
    // Only whole characters advance position. For "aéb" and a limit of 2 it goes from 0 to 1 to 3,
    // so three bytes are returned. The result is a view into text and must not outlive it.
    std::size_t position = 0;
    for (std::size_t count = 0; count < limit && position < text.size(); ++count)
        text::next_scalar(text, position);
    return text.substr(0, position);
}

// Wraps instead of failing when the stored value does not fit: 4294967297 becomes 1, and -1
// becomes 4294967295.
static Result<std::uint32_t> low_32_bits(sqlite::Statement const& row, int column)
{
    auto value = TRY_CONTEXT(row.integer(column), fmt::format("could not convert column {}", column));
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// The numbers are positions in the SELECT list of record_query, so a column added or moved there
// must be matched here. The statement must already stand on a row, that is, after a step() that
// returned true.
static Result<CloudUpload> decode_upload(sqlite::Statement const& row)
{
    CloudUpload upload;
    upload.id = row.text(0);
    upload.capture_id = row.optional_text(1);
    upload.export_id = row.text(2);
    upload.client_asset_id = row.text(3);
    upload.file = row.text(4);
    upload.public_filename = row.text(5);
    upload.title = row.optional_text(6);
    upload.bytes = static_cast<std::uint64_t>(TRY_CONTEXT(row.integer(7), "could not convert column 7"));
    upload.sha256_hex = row.text(8);
    upload.width = TRY(low_32_bits(row, 9));
    upload.height = TRY(low_32_bits(row, 10));
    upload.status = row.text(11);
    upload.upload_session_id = row.optional_text(12);
    upload.upload_token = row.optional_text(13);
    upload.upload_expires_at = TRY_CONTEXT(row.optional_integer(14), "could not convert column 14");
    upload.allocation_origin = row.optional_text(15);
    upload.allocation_identity = row.optional_text(16);
    upload.remote_id = row.optional_text(17);
    upload.share_id = row.optional_text(18);
    upload.share_token = row.optional_text(19);
    upload.remote_url = row.optional_text(20);
    upload.attempt_count = TRY(low_32_bits(row, 21));
    upload.upload_mode = row.optional_text(22);
    upload.upload_plan_url = row.optional_text(23);
    upload.next_attempt_at = TRY_CONTEXT(row.integer(24), "could not convert column 24");
    upload.last_error = row.optional_text(25);
    upload.created = row.text(26);
    upload.updated_at = row.text(27);
    upload.share_expires_at = TRY_CONTEXT(row.optional_integer(28), "could not convert column 28");
    upload.passphrase_salt = row.optional_text(29);
    upload.passphrase_verifier = row.optional_text(30);
    upload.allow_download = TRY_CONTEXT(row.integer(31), "could not convert column 31") != 0;
    // The shares table is joined with LEFT JOIN, so this is empty both for a share that still
    // stands and for an upload that has no share row yet.
    upload.revoked_at = row.optional_text(32);
    upload.mime_type = row.text(33);
    // Callouts that cannot be read fail the whole row, with the column number in the error,
    // instead of being dropped silently.
    auto callouts = json::read_share_callouts(row.text(34));
    if (!callouts)
        return velmox::fail(persistence::column_error(34, callouts.error().full()));
    upload.callouts = std::move(*callouts);
    // NULL means the upload carries no agent metadata; only stored text is parsed, and text that
    // does not parse is an error.
    if (auto text = row.optional_text(35)) {
        auto metadata = json::read_agent_metadata(*text);
        if (!metadata)
            return velmox::fail(persistence::column_error(35, metadata.error().full()));
        upload.agent_metadata = std::move(*metadata);
    }
    return upload;
}

static Result<void> create_private_directory(std::filesystem::path const& directory)
{
    std::error_code error;
    // With the error_code overload a failure comes back as a Result and not as an exception. A
    // directory that already exists is no error, so this can run before every export.
    std::filesystem::create_directories(directory, error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    return files::protect_path(directory);
}

}

// Takes over the file at staged: from here on the destructor deletes it unless m_staged has been
// emptied.
StagedCloudExport::StagedCloudExport(std::string export_id, std::string relative, std::filesystem::path staged)
    : m_export_id(std::move(export_id))
    , m_relative(std::move(relative))
    , m_staged(std::move(staged))
{
}

// A moved-from path has no guaranteed value, so std::exchange empties it explicitly. Otherwise
// both objects could name one file, and the destruction of the first would delete what the second
// still needs.
StagedCloudExport::StagedCloudExport(StagedCloudExport&& other) noexcept
    : m_export_id(std::move(other.m_export_id))
    , m_relative(std::move(other.m_relative))
    , m_staged(std::exchange(other.m_staged, {}))
{
}

StagedCloudExport& StagedCloudExport::operator=(StagedCloudExport&& other) noexcept
{
    // Without this test, assigning an object to itself would delete its own file.
    if (this != &other) {
        // The file held so far loses its owner when the path is overwritten, so it has to be
        // deleted first.
        if (!m_staged.empty())
            ::unlink(m_staged.c_str());
        m_export_id = std::move(other.m_export_id);
        m_relative = std::move(other.m_relative);
        m_staged = std::exchange(other.m_staged, {});
    }
    return *this;
}

// An empty path means there is nothing to delete: the object was moved from, or
// insert_cloud_upload has handed the file on to be installed.
StagedCloudExport::~StagedCloudExport()
{
    if (!m_staged.empty())
        ::unlink(m_staged.c_str());
}

namespace cloud {

// What create_cloud_upload checks before anything is kept, in the forms it keeps.
struct CheckedUpload {
    Media media;
    std::string checksum;
    // In normalised form; empty when the caller gave no title, which is stored as NULL.
    std::optional<std::string> title;
    // Written even when the policy has no callouts, because decode_upload reads that column as
    // required text.
    std::string callouts_json;
    std::optional<std::string> agent_metadata_json;
};

// Writes nothing, so a refusal here leaves no file or row behind. The tests on the arguments alone
// come before the one that queries the database, and the first failure decides the message.
static Result<CheckedUpload> check_upload(sqlite::Connection& connection, std::optional<std::string> const& capture_id,
    std::string_view public_filename, std::optional<std::string> const& title, domain::SharePolicy const& policy,
    std::span<std::uint8_t const> bytes, std::uint32_t width, std::uint32_t height, std::string_view sha256_hex)
{
    auto media = sniff_media(bytes);
    if (!media)
        return velmox::fail("managed sharing accepts only PNG, GIF, or MP4 media");
    if (width == 0 || height == 0)
        return velmox::fail("managed sharing needs non-zero media dimensions");
    auto checksum = lower_case_checksum(sha256_hex);
    if (!checksum)
        return velmox::fail("invalid flattened export checksum");
    if (!valid_public_filename(public_filename))
        return velmox::fail("invalid managed-share filename");
    // An upload without a capture is allowed and skips the query; its rows then hold NULL as
    // capture_id.
    if (capture_id && !TRY(persistence::capture_exists(connection, *capture_id)))
        return velmox::fail(fmt::format("cannot upload an export for unknown capture {}", *capture_id));
    std::optional<std::string> normalized_title;
    if (title)
        normalized_title = TRY(domain::normalize_capture_title(*title));
    TRY(domain::validate_managed_share(policy));
    std::optional<std::string> agent_metadata_json;
    if (policy.agent_metadata)
        agent_metadata_json = json::write_agent_metadata(*policy.agent_metadata);
    return CheckedUpload { *media, std::move(*checksum), std::move(normalized_title), json::write_share_callouts(policy.callouts),
        std::move(agent_metadata_json) };
}

}

// Touches no database row, so a caller can stage the bytes early and pass the result to the second
// create_cloud_upload later. If the result is dropped instead, its destructor removes the file.
Result<StagedCloudExport> Library::stage_cloud_export(std::span<std::uint8_t const> bytes)
{
    auto media = cloud::sniff_media(bytes);
    if (!media)
        return velmox::fail("managed sharing accepts only PNG, GIF, or MP4 media");
    // The same id names the file and becomes the key of the exports row, for example
    // exports/<id>.png for a PNG.
    auto export_id = persistence::new_uuid();
    auto relative = fmt::format("exports/{}.{}", export_id, media->extension);
    auto path = TRY(files::checked_library_path(dir, relative));
    TRY(cloud::create_private_directory(path.parent_path()));
    // A large export is written before the write lock is taken, so other processes are
    // not held up by it; its hidden name keeps reconciliation away from it meanwhile.
    auto staged = TRY(files::stage_library_file(path, bytes));
    return StagedCloudExport(std::move(export_id), std::move(relative), std::move(staged));
}

// The checks run before staging, so refused input never reaches the disk.
Result<CloudUpload> Library::create_cloud_upload(std::optional<std::string> const& capture_id, std::string_view public_filename,
    std::optional<std::string> const& title, domain::SharePolicy const& policy, std::span<std::uint8_t const> bytes,
    std::uint32_t width, std::uint32_t height, std::string_view sha256_hex)
{
    auto const checked = TRY(cloud::check_upload(connection, capture_id, public_filename, title, policy, bytes, width, height, sha256_hex));
    auto staged = TRY(stage_cloud_export(bytes));
    return insert_cloud_upload(capture_id, public_filename, policy, bytes.size(), width, height, checked, std::move(staged));
}

// staged is taken by value: if a check fails, it is destroyed on return and its file goes with it,
// so a retry must stage again. bytes must be the ones that were staged, because the recorded size
// and media type are taken from them while the file name comes from staged.
Result<CloudUpload> Library::create_cloud_upload(std::optional<std::string> const& capture_id, std::string_view public_filename,
    std::optional<std::string> const& title, domain::SharePolicy const& policy, std::span<std::uint8_t const> bytes,
    std::uint32_t width, std::uint32_t height, std::string_view sha256_hex, StagedCloudExport staged)
{
    auto const checked = TRY(cloud::check_upload(connection, capture_id, public_filename, title, policy, bytes, width, height, sha256_hex));
    return insert_cloud_upload(capture_id, public_filename, policy, bytes.size(), width, height, checked, std::move(staged));
}

Result<CloudUpload> Library::insert_cloud_upload(std::optional<std::string> const& capture_id, std::string_view public_filename,
    domain::SharePolicy const& policy, std::size_t bytes, std::uint32_t width, std::uint32_t height, cloud::CheckedUpload const& checked,
    StagedCloudExport staged)
{
    auto upload_id = persistence::new_uuid();
    auto client_asset_id = persistence::new_uuid();
    // Resolved while staged still owns its file, so a failure here, or in taking the lock below,
    // still deletes it.
    auto path = TRY(files::checked_library_path(dir, staged.m_relative));

    // An immediate transaction takes the write lock now and not at the first INSERT, so any wait
    // for another writer happens before the file gets its final name.
    auto transaction = sqlite::Transaction::immediate(connection);
    if (!transaction)
        return std::unexpected(std::move(transaction).error());
    // Inside the lock, so reconciliation never sees the file without its row. A failed
    // install removes the staged file itself.
    TRY(files::install_staged_file(std::exchange(staged.m_staged, {}), path));
    // TRY inside the lambda returns from the lambda, not from the method. Failures of both INSERTs
    // and of the commit therefore meet in the one branch that removes the installed file.
    auto persisted = [&]() -> Result<void> {
        auto now = persistence::now_text();
        TRY(connection.execute("INSERT INTO exports (id, capture_id, created, file, bytes, public_filename, mime_type, sha256_hex, "
                               "width, height, title) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            { staged.m_export_id, capture_id, now, staged.m_relative, static_cast<std::int64_t>(bytes), public_filename,
                checked.media.mime_type, checked.checksum, width, height, checked.title }));
        // ?5 is used twice, so created and updated_at start out equal. Columns not listed, such as
        // attempt_count and next_attempt_at, take the defaults of the table.
        TRY(connection.execute(
            "INSERT INTO uploads (id, capture_id, export_id, provider, status, client_asset_id, created, updated_at, "
            "share_expires_at, passphrase_salt, passphrase_verifier, allow_download, callouts_json, agent_metadata_json) "
            "VALUES (?1, ?2, ?3, 'velmox-cloud', 'queued', ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            { upload_id, capture_id, staged.m_export_id, client_asset_id, now, policy.expires_at, policy.passphrase_salt,
                policy.passphrase_verifier, policy.allow_download ? 1 : 0, checked.callouts_json, checked.agent_metadata_json }));
        return transaction->commit();
    }();
    // The file now has its final name and staged no longer owns it, so no destructor would remove
    // it; it has to be deleted here by hand.
    if (!persisted) {
        sqlite::rollback_on_drop(connection);
        ::unlink(path.c_str());
        return velmox::fail("could not persist flattened cloud export", std::move(persisted).error());
    }
    // Reading the row back gives the caller the values as stored, table defaults included. The
    // lock is gone after the commit, so the row can be missing by now, and that is checked.
    auto upload = TRY(cloud_upload(upload_id));
    if (!upload)
        return velmox::fail("cloud upload disappeared before it started");
    return std::move(*upload);
}

// An unknown id gives an empty optional, not an error. So does an upload of another provider,
// which record_query filters out.
Result<std::optional<CloudUpload>> Library::cloud_upload(std::string_view id)
{
    // record_query already ends in a WHERE clause, so further conditions are appended with AND.
    auto statement = TRY(connection.prepare(fmt::format("{} AND u.id = ?1", cloud::record_query)));
    TRY(statement.bind({ id }));
    if (!TRY(statement.step()))
        return std::optional<CloudUpload>();
    auto upload = TRY(cloud::decode_upload(statement));
    return std::optional(std::move(upload));
}

// Newest first. One row that cannot be decoded fails the whole list instead of being left out.
Result<std::vector<CloudUpload>> Library::cloud_uploads()
{
    std::vector<CloudUpload> uploads;
    auto statement = TRY(connection.prepare(fmt::format("{} ORDER BY u.created DESC", cloud::record_query)));
    while (TRY(statement.step())) {
        auto upload = TRY(cloud::decode_upload(statement));
        uploads.push_back(std::move(upload));
    }
    return uploads;
}

Result<std::filesystem::path> Library::cloud_export_path(CloudUpload const& upload)
{
    return files::checked_library_path(dir, upload.file);
}

// Claims a queued upload. Test and change are one UPDATE, so if two processes try the same id, one
// changes a row and the other changes none. attempt_count counts attempts begun, whatever their
// outcome.
Result<std::optional<CloudUpload>> Library::begin_cloud_upload_attempt(std::string_view id)
{
    TRY(connection.execute("UPDATE uploads SET status = 'uploading', attempt_count = attempt_count + 1, last_error = NULL, "
                           "updated_at = ?1 WHERE id = ?2 AND provider = 'velmox-cloud' AND status = 'queued'",
        { persistence::now_text(), id }));
    // Not an error: the id is unknown, belongs to another provider or is no longer queued, and the
    // caller has nothing to send.
    if (connection.changes() != 1)
        return std::optional<CloudUpload>();
    return cloud_upload(id);
}

// Stores the allocation and the file name that came with it in one transaction, so neither is kept
// without the other. An earlier allocation is overwritten.
Result<void> Library::record_cloud_allocation(std::string_view id, CloudAllocation const& allocation)
{
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    TRY(connection.execute(
        "UPDATE uploads SET remote_id = ?1, upload_session_id = ?2, upload_token = ?3, upload_expires_at = ?4, "
        "allocation_origin = ?5, allocation_identity = ?6, share_id = ?7, share_token = ?8, upload_mode = ?9, "
        "upload_plan_url = ?10, updated_at = ?11 WHERE id = ?12 AND provider = 'velmox-cloud' AND status = 'uploading'",
        { allocation.remote_id, allocation.upload_session_id, allocation.upload_token, allocation.upload_expires_at,
            allocation.allocation_origin, allocation.allocation_identity, allocation.share_id, allocation.share_token,
            allocation.upload_mode, allocation.upload_plan_url, persistence::now_text(), id }));
    // Must be read before the next UPDATE, since changes() reports on the latest statement only.
    if (connection.changes() != 1)
        return velmox::fail("cloud upload changed state while recording its allocation");
    TRY(connection.execute("UPDATE exports SET public_filename = ?1 WHERE id = (SELECT export_id FROM uploads WHERE id = ?2)",
        { allocation.public_filename, id }));
    return transaction.commit();
}

// Empties the columns that record_cloud_allocation fills on the uploads row but leaves the status
// at uploading, so the same attempt can record a new allocation. The public filename in exports
// stays as it is.
Result<void> Library::clear_cloud_allocation(std::string_view id)
{
    TRY(connection.execute(
        "UPDATE uploads SET remote_id = NULL, upload_session_id = NULL, upload_token = NULL, upload_expires_at = NULL, "
        "allocation_origin = NULL, allocation_identity = NULL, share_id = NULL, share_token = NULL, upload_mode = NULL, "
        "upload_plan_url = NULL, updated_at = ?1 WHERE id = ?2 AND provider = 'velmox-cloud' AND status = 'uploading'",
        { persistence::now_text(), id }));
    if (connection.changes() != 1)
        return velmox::fail("cloud upload changed state while clearing an obsolete allocation");
    return {};
}

// Publishes the upload: its share settings are copied into a new shares row in the transaction
// that sets ready, so the status is not committed without the share.
Result<void> Library::finish_cloud_upload(std::string_view id, std::string_view share_url)
{
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    std::string share_id;
    std::optional<std::int64_t> expires_at;
    std::int64_t passphrase_protected = 0;
    std::int64_t allow_download = 0;
    {
        // The inner block ends the life of the statement before the writes and the commit. IS NOT
        // NULL yields 1 or 0, so the shares row learns whether a passphrase is set without
        // receiving the verifier.
        auto statement = TRY(connection.prepare("SELECT share_id, share_expires_at, passphrase_verifier IS NOT NULL, allow_download "
                                                "FROM uploads WHERE id = ?1 AND status = 'uploading'"));
        TRY(statement.bind({ id }));
        if (!TRY(statement.step()))
            return velmox::fail("Query returned no rows");
        // share_id is NULL until an allocation is recorded and again after it is cleared. It
        // becomes the key of the shares row, so publishing cannot go on without it.
        if (statement.is_null(0))
            return velmox::fail(persistence::column_error(0, "invalid column type Null, expected text"));
        share_id = statement.text(0);
        expires_at = TRY(statement.optional_integer(1));
        passphrase_protected = TRY(statement.integer(2));
        allow_download = TRY(statement.integer(3));
    }
    auto now = persistence::now_text();
    TRY(connection.execute("UPDATE uploads SET status = 'ready', remote_url = ?1, upload_token = NULL, share_token = NULL, "
                           "last_error = NULL, next_attempt_at = 0, updated_at = ?2 WHERE id = ?3 AND status = 'uploading'",
        { share_url, now, id }));
    TRY(connection.execute("INSERT INTO shares (id, upload_id, url, created, expires_at, passphrase_protected, allow_download) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { share_id, id, share_url, now, expires_at, passphrase_protected, allow_download }));
    return transaction.commit();
}

// Ends an attempt for good: begin_cloud_upload_attempt takes only queued rows, so it will not pick
// this one up again. Both tokens are erased, and the message is shortened before it is stored.
Result<void> Library::block_cloud_upload(std::string_view id, std::string_view error)
{
    TRY(connection.execute("UPDATE uploads SET status = 'blocked', upload_token = NULL, share_token = NULL, last_error = ?1, "
                           "next_attempt_at = 0, updated_at = ?2 WHERE id = ?3 AND provider = 'velmox-cloud' AND status = 'uploading'",
        { cloud::first_characters(error, cloud::max_last_error_chars), persistence::now_text(), id }));
    if (connection.changes() != 1)
        return velmox::fail("cloud upload changed state while recording permanent failure");
    return {};
}

// Returns false when the share is unknown or already revoked; the time of the first revocation is
// kept.
Result<bool> Library::revoke_cloud_share(std::string_view share_id)
{
    TRY(connection.execute("UPDATE shares SET revoked_at = ?1 WHERE id = ?2 AND revoked_at IS NULL", { persistence::now_text(), share_id }));
    return connection.changes() == 1;
}

// Safe to repeat: shares already revoked keep their time, deleted uploads are skipped, and a
// capture without uploads is no error. An attempt still running finds its row no longer uploading,
// so its next state change fails.
Result<void> Library::retire_cloud_uploads(std::string_view capture_id)
{
    auto transaction = TRY(sqlite::Transaction::immediate(connection));
    auto now = persistence::now_text();
    TRY(connection.execute("UPDATE shares SET revoked_at = ?1 WHERE revoked_at IS NULL AND upload_id IN "
                           "(SELECT id FROM uploads WHERE capture_id = ?2 AND provider = 'velmox-cloud')",
        { now, capture_id }));
    TRY(connection.execute("UPDATE uploads SET status = 'deleted', upload_token = NULL, share_token = NULL, next_attempt_at = 0, "
                           "last_error = NULL, updated_at = ?1 WHERE capture_id = ?2 AND provider = 'velmox-cloud' AND status <> 'deleted'",
        { now, capture_id }));
    return transaction.commit();
}

// The title lives on the export, which is found through the share_id of the uploads row. That
// works as soon as an allocation is recorded, even before the share is published.
Result<void> Library::set_cloud_share_title(std::string_view share_id, std::string_view title)
{
    TRY(connection.execute("UPDATE exports SET title = ?1 WHERE id = (SELECT export_id FROM uploads WHERE share_id = ?2 "
                           "AND provider = 'velmox-cloud')",
        { title, share_id }));
    if (connection.changes() != 1)
        return velmox::fail(fmt::format("cannot rename unknown managed share {}", share_id));
    return {};
}

}
