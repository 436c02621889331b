#pragma once

#include "app/cloud/context.hpp"
#include "app/cloud/upload_session.hpp"
#include "core/library/cloud_upload.hpp"
#include "core/library/share_policy.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmox_core::library {
class Library;
}

// The managed upload: one PNG, GIF or MPEG-4 export of at most 20 MiB becomes a hosted
// share link, with the library's record of the upload kept in step with every stage.
// Uploads of all processes on one library go one at a time ("cloud-upload.lock").
// Everything blocks on the caller's thread and starts no thread of its own.
namespace velmox::cloud {

inline constexpr std::uint64_t max_managed_upload_bytes = 20 * 1024 * 1024;

struct ManagedMedia {
    std::string media_type; // "image/png", "image/gif" or "video/mp4"
    std::string extension;  // "png", "gif" or "mp4"
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(ManagedMedia const&) const = default;
};

// Width and height of an export whose bytes do not say them (a movie).
struct ExportDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(ExportDimensions const&) const = default;
};

struct UploadResult {
    std::string upload_id;
    std::string share_url;

    bool operator==(UploadResult const&) const = default;
};

// The bytes decide, never a name. Fails with "managed sharing accepts PNG, GIF, or MP4
// files only", "managed MP4 needs export dimensions" or "managed media has invalid
// dimensions".
Result<ManagedMedia> detect_media(std::span<std::uint8_t const> bytes, std::optional<ExportDimensions> dimensions);

// "upload export is invalid: {}" with the detection's message.
Error invalid_export_error(Error const& detection);

// Creates a "queued" upload of the bytes in the library and runs its one attempt. The
// title is the capture's (or its generated display name) when the capture is in the
// library. Fails before the upload exists as the checks, preferences, context or library
// fail; with "could not open {lock}" or "could not lock {lock}" leaving it queued; with
// "cloud upload could not enter its active state"; and after the attempt began with
// "upload {id} failed" over the cause, the upload then "blocked" with the cause's text.
Result<UploadResult> upload_export(std::optional<std::string> const& capture_id, std::string_view filename,
    std::span<std::uint8_t const> bytes, std::optional<ExportDimensions> dimensions, velmox_core::library::domain::SharePolicy const& policy);

// The same for a file, shared under its own name, whose extension (in any case) must be
// the detected media's. Fails first with "could not inspect {path}", "media exceeds the
// current 20 MiB cloud limit", "could not read managed export {path}", the detection's
// message, "cloud upload path needs a UTF-8 filename" or "managed upload filename does
// not match its encoded media type".
Result<UploadResult> upload_file(std::filesystem::path const& path, std::optional<std::string> const& capture_id,
    std::optional<ExportDimensions> dimensions, velmox_core::library::domain::SharePolicy const& policy);

// Asks for a session for the upload and records it in the library before returning it.
// `before_sending`, when given, is asked once the connection is ready; false withdraws the
// request unsent.
Result<UploadAllocation> allocate_upload_session(CloudContext& context, velmox_core::library::Library& library,
    velmox_core::library::domain::CloudUpload const& upload, std::function<bool()> before_sending = {});

// PUTs the whole export to the session's body path with the session's token and the
// digest. Returns the status, 200 to 299 or 409 (the body already arrived).
Result<std::uint16_t> upload_body(CloudContext& context, std::string_view upload_url, std::string_view upload_token,
    std::string_view media_type, std::string_view sha256_hex, std::span<std::uint8_t const> bytes);

// Fetches the session's plan, PUTs each part in order straight to object storage (no
// Authorization) and completes the upload with the parts' ETags.
Result<> upload_multipart(CloudContext& context, UploadAllocation const& allocation, std::string_view upload_token,
    std::span<std::uint8_t const> bytes);

// Whether the failure is the service's 409 to the plan request: it then wants one body.
bool is_plan_conflict(Error const& error);

// Publishes the session's share with the account's token; returns the share URL.
Result<std::string> finalize_upload(CloudContext& context, std::string_view session_id, std::string_view share_token);

// `cloud upload`: the file with the capture's dimensions when the library has the
// capture, and the default share policy. `beside` is the caller's own work to start during
// the upload: it runs once the upload's network side is ready, on another thread when one
// can start, and has returned before the upload does.
Result<UploadResult> upload_command(std::filesystem::path const& path, std::optional<std::string> const& capture_id,
    std::function<void()> const& beside);

}
