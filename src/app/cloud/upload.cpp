#include "app/cloud/upload.hpp"

#include "app/cloud/errors.hpp"
#include "app/cloud/request.hpp"
#include "app/cloud/response.hpp"
#include "core/config/preferences.hpp"
#include "core/config/url.hpp"
#include "core/library/library.hpp"
#include "core/text/unicode.hpp"
#include "core/worker/thread.hpp"
#include "platform/digest.hpp"
#include "platform/file_io.hpp"
#include "platform/huge_pages.hpp"
#include "platform/secret_store.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <semaphore>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

#ifndef VELMOX_CLOUD_STORAGE_HOST_SUFFIX
#    error "VELMOX_CLOUD_STORAGE_HOST_SUFFIX must name the object-storage host suffix"
#endif

namespace velmox::cloud {

namespace http = velmox::platform::http;
using velmox::platform::HugeByteBuffer;
using velmox::platform::UniqueFd;
using velmox_core::library::Library;
using velmox_core::library::domain::CloudUpload;
using velmox_core::library::domain::SharePolicy;

static constexpr std::string_view lock_file_name = "cloud-upload.lock";

static std::uint32_t big_endian_32(std::span<std::uint8_t const> bytes, std::size_t at)
{
    return (std::uint32_t { bytes[at] } << 24) | (std::uint32_t { bytes[at + 1] } << 16) | (std::uint32_t { bytes[at + 2] } << 8) | bytes[at + 3];
}

static std::uint32_t little_endian_16(std::span<std::uint8_t const> bytes, std::size_t at)
{
    return std::uint32_t { bytes[at] } | (std::uint32_t { bytes[at + 1] } << 8);
}

static bool holds(std::span<std::uint8_t const> bytes, std::size_t at, std::string_view text)
{
    if (bytes.size() < at + text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[at + i] != static_cast<std::uint8_t>(text[i]))
            return false;
    }
    return true;
}

static Result<ManagedMedia> sniff(std::span<std::uint8_t const> bytes, std::optional<ExportDimensions> dimensions)
{
    constexpr std::string_view unsupported = "managed sharing accepts PNG, GIF, or MP4 files only";
    if (bytes.size() < 10)
        return fail(std::string(unsupported));
    if (bytes.size() >= 24 && holds(bytes, 0, "\x89PNG\r\n\x1a\n") && holds(bytes, 12, "IHDR"))
        return ManagedMedia { "image/png", "png", big_endian_32(bytes, 16), big_endian_32(bytes, 20) };
    if (holds(bytes, 0, "GIF87a") || holds(bytes, 0, "GIF89a"))
        return ManagedMedia { "image/gif", "gif", little_endian_16(bytes, 6), little_endian_16(bytes, 8) };
    if (bytes.size() >= 16 && holds(bytes, 4, "ftyp")) {
        // A movie's size is not read from the file: the caller knows what it exported.
        if (!dimensions)
            return fail("managed MP4 needs export dimensions");
        return ManagedMedia { "video/mp4", "mp4", dimensions->width, dimensions->height };
    }
    return fail(std::string(unsupported));
}

Result<ManagedMedia> detect_media(std::span<std::uint8_t const> bytes, std::optional<ExportDimensions> dimensions)
{
    auto media = TRY(sniff(bytes, dimensions));
    if (media.width == 0 || media.height == 0)
        return fail("managed media has invalid dimensions");
    return media;
}

Error invalid_export_error(Error const& detection)
{
    return PermanentUploadError { fmt::format("upload export is invalid: {}", detection.full()) }.error();
}

static std::string io_error_text(int error)
{
    return std::system_category().message(error);
}

// The whole file into `bytes`, in the memory they hold already; or the errno of the failure.
static std::expected<void, int> read_bytes(std::filesystem::path const& path, HugeByteBuffer& bytes)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(errno);
    // Read straight into place; one byte more than the size shows a file that grew meanwhile.
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
    if (auto const error = platform::read_to_end(fd.get(), bytes))
        return std::unexpected(*error);
    return {};
}

static std::string_view as_text(std::span<std::uint8_t const> bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

// An exclusive flock on the library's lock file, released (unlocked, then closed) when dropped.
class UploadLock {
public:
    static Result<UploadLock> take(std::filesystem::path const& path)
    {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd)
            return fail(platform::system_error(fmt::format("could not open {}", path.string()), errno));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno == EINTR)
                continue;
            int const error = errno;
            fd.reset();
            return fail(platform::system_error(fmt::format("could not lock {}", path.string()), error));
        }
        return UploadLock(std::move(fd));
    }
    UploadLock(UploadLock&&) = default;
    ~UploadLock()
    {
        if (m_fd)
            ::flock(m_fd.get(), LOCK_UN);
    }

private:
    explicit UploadLock(UniqueFd fd)
        : m_fd(std::move(fd))
    {
    }
    UniqueFd m_fd;
};

static std::optional<std::string> capture_title(Library const& library, std::optional<std::string> const& capture_id, std::string_view display_name_template)
{
    if (!capture_id)
        return std::nullopt;
    auto const* entry = library.entry(*capture_id);
    if (!entry)
        return std::nullopt;
    if (entry->title)
        return entry->title;
    return entry->generated_display_name(display_name_template);
}

// The stored export read back and checked against its record before it is sent. The read
// runs on a thread of its own while the allocation connects, and the verdict waits for it
// (it reads on the caller's thread when no thread could start). `bytes` are what the record
// was made from, still in memory: a file that holds exactly those bytes has the record's
// size and digest, which comparing shows in a fraction of the time hashing the file again
// takes.
class StoredExportCheck {
public:
    StoredExportCheck(Result<std::filesystem::path> path, std::span<std::uint8_t const> bytes)
        : m_path(std::move(path))
        , m_bytes(bytes)
    {
        if (!m_path)
            return;
        auto thread = velmox_core::worker::start_thread({ "velmox-export-check", "vx-export-check" },
            [this] { m_same = platform::file_holds_exactly(*m_path, m_bytes); });
        if (thread)
            m_thread = std::move(*thread);
    }
    StoredExportCheck(StoredExportCheck const&) = delete;
    StoredExportCheck& operator=(StoredExportCheck const&) = delete;

    // For the upload's record, with the digest of the bytes.
    Result<> verdict(CloudUpload const& upload, std::string_view digest)
    {
        if (!m_path)
            return std::unexpected(m_path.error());
        if (m_thread.joinable())
            m_thread.join();
        if (!m_same)
            m_same = platform::file_holds_exactly(*m_path, m_bytes);
        if (!*m_same)
            return fail(PermanentUploadError { fmt::format("could not read upload export {}: {}", m_path->string(), io_error_text(m_same->error())) }.error());
        if (!**m_same || upload.bytes != m_bytes.size() || upload.sha256_hex != digest)
            return fail(PermanentUploadError { "upload export changed after it was created" }.error());
        auto const media = detect_media(m_bytes, ExportDimensions { upload.width, upload.height });
        if (!media)
            return fail(invalid_export_error(media.error()));
        if (media->media_type != upload.mime_type)
            return fail(PermanentUploadError { "upload export media type changed after it was created" }.error());
        if (media->width != upload.width || media->height != upload.height)
            return fail(PermanentUploadError { "upload export dimensions changed after it was created" }.error());
        return {};
    }

private:
    Result<std::filesystem::path> m_path;
    std::span<std::uint8_t const> m_bytes;
    // Written by m_thread, read once it has ended.
    std::optional<std::expected<bool, int>> m_same;
    std::jthread m_thread;
};

// Steps after the attempt began; every failure here blocks the upload.
static Result<std::string> attempt(CloudContext& context, Library& library, CloudUpload const& upload, std::span<std::uint8_t const> bytes,
    std::string_view digest)
{
    StoredExportCheck stored(library.cloud_export_path(upload), bytes);
    // The allocation's connection, mostly its TLS handshake, is made while the check ends;
    // its request waits for the verdict and never goes out when the check fails.
    std::optional<Result<>> checked;
    auto const check = [&] {
        if (!checked)
            checked = stored.verdict(upload, digest);
        return checked->has_value();
    };
    auto allocated = allocate_upload_session(context, library, upload, check);
    // A connection that failed before the question leaves the check to be made here, and
    // its failure stands before the allocation's.
    if (!check())
        return std::unexpected(std::move(*checked).error());
    auto const allocation = TRY(std::move(allocated));
    // The stored export holds these bytes, so the record's digest is theirs.
    auto const send_body = [&]() -> Result<> {
        TRY(upload_body(context, allocation.upload_url, allocation.upload_token, upload.mime_type, upload.sha256_hex, bytes));
        return {};
    };
    if (allocation.upload_mode == "r2_multipart") {
        auto multipart = upload_multipart(context, allocation, allocation.upload_token, bytes);
        if (!multipart && !is_plan_conflict(multipart.error()))
            return std::unexpected(std::move(multipart).error());
        if (!multipart)
            TRY(send_body());
    } else {
        TRY(send_body());
    }
    auto share_url = TRY(finalize_upload(context, allocation.session_id, allocation.share_token));
    TRY(library.finish_cloud_upload(upload.id, share_url));
    return share_url;
}

// The upload's network side, made ready on a thread of its own while the caller reads, copies
// and hashes the file; none of it depends on the file. The thread loads the digest's module
// (the caller's first need), resolves the credential into a context (the keyring's module,
// tens of milliseconds of talk with the keyring, and libcurl's module, loaded meanwhile on a
// thread of its own), hands the context over and then runs `beside`, which the caller does not
// wait for. Every failure is the context's, met where the upload asks for it.
class NetworkPreparation {
public:
    NetworkPreparation(velmox_core::config::CloudPreferences cloud, std::function<void()> beside)
        : m_cloud(std::move(cloud))
        , m_beside(std::move(beside))
    {
        auto thread = velmox_core::worker::start_thread({ "velmox-network-preparation", "vx-network-prep" }, [this] {
            platform::prepare_bulk_sha256();
            // No thread starts while a module loads, and the keyring's talk starts the session
            // bus's threads; with the bus connected first, libcurl's module can load beside the
            // talk without holding it up. A cloud that is not configured needs neither.
            std::jthread loading;
            if (is_configured(m_cloud)) {
                platform::prepare_system_secret_store();
                if (auto loader = velmox_core::worker::start_thread({ "velmox-network-module", "vx-network-mod" }, [] { http::global_init(); }))
                    loading = std::move(*loader);
            }
            m_context = cloud_context(m_cloud);
            m_context_ready.release();
            if (m_beside)
                m_beside();
        });
        if (thread)
            m_thread = std::move(*thread);
    }
    NetworkPreparation(NetworkPreparation const&) = delete;
    NetworkPreparation& operator=(NetworkPreparation const&) = delete;

    // The context for the preferences given, once the thread has made it; what a thread that
    // could not start would have done is done here. Once only. `beside` may still be running
    // when this returns; it has ended once the preparation is destroyed.
    Result<CloudContext> context()
    {
        if (m_thread.joinable()) {
            m_context_ready.acquire();
        } else {
            m_context = cloud_context(m_cloud);
            if (m_beside)
                m_beside();
        }
        return std::move(*m_context);
    }

private:
    velmox_core::config::CloudPreferences const m_cloud;
    std::function<void()> const m_beside;
    // Written by m_thread before it releases m_context_ready.
    std::optional<Result<CloudContext>> m_context;
    std::binary_semaphore m_context_ready { 0 };
    // Last, so that it ends before what it uses is destroyed.
    std::jthread m_thread;
};

// The SHA-256 hex digest of the bytes given, taken on a thread of its own while the caller does
// other work (on the caller's thread when no thread can start). The thread can be started
// before the bytes are there: started while a module loads, it would wait for the load. Once
// only.
class BackgroundDigest {
public:
    BackgroundDigest()
    {
        auto thread = velmox_core::worker::start_thread({ "velmox-export-digest", "vx-export-hash" }, [this] {
            m_given.acquire();
            if (m_bytes)
                m_digest = sha256_hex(as_text(*m_bytes));
        });
        if (thread)
            m_thread = std::move(*thread);
    }
    BackgroundDigest(BackgroundDigest const&) = delete;
    BackgroundDigest& operator=(BackgroundDigest const&) = delete;
    ~BackgroundDigest()
    {
        // A thread still waiting for bytes that never came ends without them.
        if (!m_bytes)
            m_given.release();
    }

    // Starts the digest of `bytes`, which must outlive this object. Once only.
    void hash(std::span<std::uint8_t const> bytes)
    {
        m_bytes = bytes;
        m_given.release();
    }

    std::string digest()
    {
        if (m_thread.joinable())
            m_thread.join();
        else
            m_digest = sha256_hex(as_text(*m_bytes));
        return std::move(m_digest);
    }

private:
    // Set before m_given is released.
    std::optional<std::span<std::uint8_t const>> m_bytes;
    std::binary_semaphore m_given { 0 };
    // Written by m_thread, read once it has ended.
    std::string m_digest;
    std::jthread m_thread;
};

// `upload_export`, with the preferences the caller loaded, a library the caller opened already
// (used rather than opened again), the network preparation the caller started, which gives
// the context, and the digest's thread the caller started.
static Result<UploadResult> upload_export_through(std::optional<std::string> const& capture_id, std::string_view filename,
    std::span<std::uint8_t const> bytes, std::optional<ExportDimensions> dimensions, SharePolicy const& policy,
    Result<velmox_core::config::Preferences> const& loaded, std::optional<Library> opened, NetworkPreparation* preparation,
    BackgroundDigest* started_digest)
{
    if (bytes.size() > max_managed_upload_bytes)
        return fail("media exceeds the current 20 MiB cloud limit");
    auto const media = TRY(detect_media(bytes, dimensions));
    if (!loaded)
        return std::unexpected(loaded.error());
    auto const& preferences = *loaded;
    // For a configured cloud, the library's copy is written, and the digest taken beside it,
    // while the preparation loads the modules and resolves the credential. The copy stays
    // hidden until the upload is created and is removed if it never is; the failures of these
    // steps are reported where the steps stood, after the credential's.
    std::optional<Result<Library>> library;
    std::optional<Result<velmox_core::library::StagedCloudExport>> staged;
    std::string digest;
    {
        std::optional<BackgroundDigest> own_digest;
        auto& hashing = started_digest ? *started_digest : own_digest.emplace();
        hashing.hash(bytes);
        if (is_configured(preferences.cloud)) {
            library = opened ? Result<Library>(std::move(*opened)) : Library::open();
            if (*library)
                staged = (*library)->stage_cloud_export(bytes);
        }
        digest = hashing.digest();
    }
    auto context = TRY(preparation ? preparation->context() : cloud_context(preferences.cloud));
    // There is a context only for a configured cloud, so the library's step above ran.
    if (!library.value())
        return std::unexpected(std::move(*library).error());
    auto& opened_library = **library;
    if (!staged.value())
        return std::unexpected(std::move(*staged).error());
    auto const title = capture_title(opened_library, capture_id, preferences.display_name_template);
    auto const created = TRY(opened_library.create_cloud_upload(capture_id, filename, title, policy, bytes, media.width, media.height,
        digest, std::move(**staged)));

    auto const lock = TRY(UploadLock::take(opened_library.dir / lock_file_name));
    auto const begun = TRY(opened_library.begin_cloud_upload_attempt(created.id));
    if (!begun)
        return fail("cloud upload could not enter its active state");

    auto share_url = attempt(context, opened_library, *begun, bytes, digest);
    if (!share_url) {
        TRY(opened_library.block_cloud_upload(created.id, share_url.error().full()));
        return fail(fmt::format("upload {} failed", created.id), std::move(share_url).error());
    }
    return UploadResult { created.id, std::move(*share_url) };
}

Result<UploadResult> upload_export(std::optional<std::string> const& capture_id, std::string_view filename,
    std::span<std::uint8_t const> bytes, std::optional<ExportDimensions> dimensions, SharePolicy const& policy)
{
    return upload_export_through(capture_id, filename, bytes, dimensions, policy, velmox_core::config::Preferences::load(), std::nullopt,
        nullptr, nullptr);
}

// The last normal component of the path: none when it ends in "..", is "/" or empty.
static std::optional<std::string> last_component(std::filesystem::path const& path)
{
    std::string_view text = path.native();
    while (true) {
        while (text.size() > 1 && text.ends_with('/'))
            text.remove_suffix(1);
        if (text == "." || text.ends_with("/."))
            text.remove_suffix(1);
        else
            break;
    }
    auto const slash = text.rfind('/');
    auto const name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "..")
        return std::nullopt;
    return std::string(name);
}

static bool is_valid_utf8(std::string_view text)
{
    return velmox_core::text::to_utf8_lossy(text) == text;
}

// `upload_file`, or with `prepare` the command's: the network's preparation starts before the
// file is read and runs `beside`, and the library, for the dimensions of the capture named,
// is opened while the preparation loads its modules. Preferences that cannot be loaded leave
// the preparation unstarted, for the upload to report them.
static Result<UploadResult> upload_file_with(std::filesystem::path const& path, std::optional<std::string> const& capture_id,
    std::optional<ExportDimensions> dimensions, SharePolicy const& policy, bool prepare, std::function<void()> const& beside)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return fail(platform::system_error(fmt::format("could not inspect {}", path.string()), errno));
    if (static_cast<std::uint64_t>(status.st_size) > max_managed_upload_bytes)
        return fail("media exceeds the current 20 MiB cloud limit");
    auto const preferences = velmox_core::config::Preferences::load();
    HugeByteBuffer bytes;
    // The digest's thread first, before the preparation loads any module.
    BackgroundDigest hashing;
    std::optional<NetworkPreparation> preparation;
    if (prepare && preferences)
        preparation.emplace(preferences->cloud, beside);
    std::optional<Library> opened;
    if (prepare && capture_id) {
        // Only movies need them; a library that cannot be opened leaves the file to say,
        // and the upload to open it again.
        if (auto library = Library::open()) {
            if (auto const* entry = library->entry(*capture_id))
                dimensions = ExportDimensions { entry->width, entry->height };
            opened = std::move(*library);
        }
    }
    if (auto const read = read_bytes(path, bytes); !read)
        return fail(platform::system_error(fmt::format("could not read managed export {}", path.string()), read.error()));
    auto const media = TRY(detect_media(bytes, dimensions));
    auto const name = last_component(path);
    if (!name || !is_valid_utf8(*name))
        return fail("cloud upload path needs a UTF-8 filename");
    std::string lowered = *name;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (!lowered.ends_with("." + media.extension))
        return fail("managed upload filename does not match its encoded media type");
    return upload_export_through(capture_id, *name, bytes, dimensions, policy, preferences, std::move(opened),
        preparation ? &*preparation : nullptr, &hashing);
}

Result<UploadResult> upload_file(std::filesystem::path const& path, std::optional<std::string> const& capture_id,
    std::optional<ExportDimensions> dimensions, SharePolicy const& policy)
{
    return upload_file_with(path, capture_id, dimensions, policy, false, {});
}

Result<UploadAllocation> allocate_upload_session(CloudContext& context, Library& library, CloudUpload const& upload,
    std::function<bool()> before_sending)
{
    CloudRequest const request { .method = http::Method::Post, .path = "/v1/upload-sessions", .json_body = write_allocation_request(upload),
        .before_sending = std::move(before_sending) };
    auto const answer = TRY(send(context, operations::allocate_upload, request));
    auto allocation = TRY(parse_json_response(answer, operations::allocate_upload.name, read_allocation_response));
    TRY(check_upload_path(allocation));
    velmox_core::library::domain::CloudAllocation const recorded {
        .remote_id = allocation.remote_id,
        .upload_session_id = allocation.session_id,
        .upload_token = allocation.upload_token,
        .upload_expires_at = allocation.upload_expires_at,
        .allocation_origin = api_origin(context),
        .allocation_identity = allocation_scope(context),
        .share_id = allocation.share_id,
        .share_token = allocation.share_token,
        .upload_mode = allocation.upload_mode,
        .upload_plan_url = allocation.upload_plan_url,
        .public_filename = allocation.public_filename,
    };
    TRY(library.record_cloud_allocation(upload.id, recorded));
    return allocation;
}

Result<std::uint16_t> upload_body(CloudContext& context, std::string_view upload_url, std::string_view upload_token,
    std::string_view media_type, std::string_view sha256_hex, std::span<std::uint8_t const> bytes)
{
    CloudRequest const request {
        .method = http::Method::Put,
        .path = std::string(upload_url),
        .bytes_body = as_text(bytes),
        .headers = { { "Content-Type", std::string(media_type) }, { "X-Velmox-SHA256", std::string(sha256_hex) } },
        .bearer = Bearer::Given,
        .token = std::string(upload_token),
        // The service answers 409 when the body already arrived.
        .accepted_statuses = { 409 },
    };
    auto const answer = TRY(send(context, operations::upload_managed_export, request));
    return answer.status;
}

// Part addresses come from the service and carry no credential of ours, but they must
// still name object storage over TLS, never the API or any other host.
static Result<> check_part_url(std::string_view text)
{
    auto const url = velmox_core::config::parse_url(text);
    if (!url)
        return fail("cloud service returned an invalid R2 URL");
    std::string_view const suffix = VELMOX_CLOUD_STORAGE_HOST_SUFFIX;
    auto const& host = url->host;
    bool const under_storage = host.kind == velmox_core::config::HostKind::Domain && host.text.size() > suffix.size()
        && host.text.ends_with(suffix);
    if (url->scheme != "https" || !under_storage || url->path.empty())
        return fail("cloud service returned an unsafe R2 URL");
    return {};
}

static bool is_etag_text(std::string_view value)
{
    if (value.empty())
        return false;
    for (char c : value) {
        if (c != '\t' && (c < 0x21 || c > 0x7E))
            return false;
    }
    return true;
}

static Result<std::string> put_part(CloudContext& context, MultipartUploadPart const& part, std::span<std::uint8_t const> bytes)
{
    http::Request request;
    request.method = http::Method::Put;
    request.url = part.url;
    // Nothing but the bytes: an empty value keeps libcurl from labelling them a form.
    request.headers = { { "Content-Type", "" } };
    request.body_view = as_text(bytes);
    auto answer = context.agent.send(request);
    if (!answer)
        return fail(std::string(operations::upload_direct_part_transport_message), std::move(answer).error());
    if (answer->status < 200 || answer->status > 299)
        return fail(CloudHttpError { fmt::format(fmt::runtime(operations::upload_direct_part_name), part.part_number), answer->status, "object storage rejected the part" }.error());
    auto const etag = answer->header("etag");
    if (!etag || !is_etag_text(*etag))
        return fail("object storage returned no ETag for an uploaded part");
    return std::string(*etag);
}

Result<> upload_multipart(CloudContext& context, UploadAllocation const& allocation, std::string_view upload_token,
    std::span<std::uint8_t const> bytes)
{
    auto const plan_path = allocation.upload_plan_url.empty() ? TRY(upload_session_path(allocation.session_id, "upload-plan")) : allocation.upload_plan_url;
    CloudRequest const plan_request { .method = http::Method::Get, .path = plan_path, .bearer = Bearer::Given, .token = std::string(upload_token) };
    auto const plan_answer = TRY(send(context, operations::plan_direct_upload, plan_request));
    auto const plan = TRY(parse_json_response(plan_answer, operations::plan_direct_upload.name, read_multipart_upload_plan));
    if (plan.session_id != allocation.session_id || plan.upload_mode != "r2_multipart" || plan.part_size_bytes == 0 || plan.parts.empty())
        return fail("cloud service returned an invalid direct upload plan");

    std::vector<CompletedPart> completed;
    std::uint64_t offset = 0;
    for (std::size_t index = 0; index < plan.parts.size(); ++index) {
        auto const& part = plan.parts[index];
        if (part.part_number != index + 1 || part.size_bytes == 0)
            return fail("cloud service returned invalid multipart metadata");
        if (part.size_bytes > bytes.size() || offset > bytes.size() - part.size_bytes)
            return fail("cloud service returned an invalid multipart range");
        TRY(check_part_url(part.url));
        auto etag = TRY(put_part(context, part, bytes.subspan(offset, part.size_bytes)));
        completed.push_back({ part.part_number, std::move(etag) });
        offset += part.size_bytes;
    }
    if (offset != bytes.size())
        return fail("cloud service multipart plan did not cover the export");

    auto const complete_path = TRY(upload_session_path(allocation.session_id, "complete-multipart"));
    CloudRequest const complete_request { .method = http::Method::Post, .path = complete_path, .json_body = write_complete_multipart_request(completed),
        .bearer = Bearer::Given, .token = std::string(upload_token) };
    auto const complete_answer = TRY(send(context, operations::complete_direct_upload, complete_request));
    TRY(parse_json_response(complete_answer, operations::complete_direct_upload.name));
    return {};
}

bool is_plan_conflict(Error const& error)
{
    auto const http_error = CloudHttpError::at_top(error);
    return http_error && http_error->status == 409 && http_error->operation == operations::plan_direct_upload.name;
}

Result<std::string> finalize_upload(CloudContext& context, std::string_view session_id, std::string_view share_token)
{
    auto const path = TRY(upload_session_path(session_id, "finalize"));
    CloudRequest const request { .method = http::Method::Post, .path = path, .json_body = write_finalize_request(share_token) };
    auto const answer = TRY(send(context, operations::finalize_upload, request));
    return parse_json_response(answer, operations::finalize_upload.name, read_finalize_response);
}

Result<UploadResult> upload_command(std::filesystem::path const& path, std::optional<std::string> const& capture_id,
    std::function<void()> const& beside)
{
    return upload_file_with(path, capture_id, std::nullopt, SharePolicy {}, true, beside);
}

}
