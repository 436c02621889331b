#pragma once

#include "core/library/share_policy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox_core::library::domain {

// The provider text of every upload this program publishes itself.
inline constexpr std::string_view managed_cloud_provider = "velmox-cloud";

// One managed upload joined with its export and, once published, its share. The
// tokens authorise the upload and the share: never log or show them.
struct CloudUpload {
    std::string id;
    std::optional<std::string> capture_id;
    std::string export_id;
    std::string client_asset_id;
    std::string file; // library-relative
    std::string public_filename;
    std::optional<std::string> title;
    std::uint64_t bytes = 0;
    std::string sha256_hex;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string status; // "queued", "uploading", "ready", "blocked" or "deleted", as stored
    std::optional<std::string> upload_session_id;
    std::optional<std::string> upload_token;
    std::optional<std::int64_t> upload_expires_at;
    std::optional<std::string> allocation_origin;
    std::optional<std::string> allocation_identity;
    std::optional<std::string> remote_id;
    std::optional<std::string> share_id;
    std::optional<std::string> share_token;
    std::optional<std::string> remote_url;
    std::uint32_t attempt_count = 0;
    std::optional<std::string> upload_mode;
    std::optional<std::string> upload_plan_url;
    std::int64_t next_attempt_at = 0;
    std::optional<std::string> last_error;
    std::string created;
    std::string updated_at;
    std::optional<std::int64_t> share_expires_at;
    std::optional<std::string> passphrase_salt;
    std::optional<std::string> passphrase_verifier;
    bool allow_download = false;
    std::optional<std::string> revoked_at;
    std::string mime_type;
    std::vector<ShareCallout> callouts;
    std::optional<AgentMetadata> agent_metadata;

    bool operator==(CloudUpload const&) const = default;
};

// What the service answered when it allocated an upload and its share.
struct CloudAllocation {
    std::string remote_id;
    std::string upload_session_id;
    std::string upload_token;
    std::int64_t upload_expires_at = 0;
    std::string allocation_origin;
    std::string allocation_identity;
    std::string share_id;
    std::string share_token;
    std::string upload_mode;
    std::string upload_plan_url;
    std::string public_filename;

    bool operator==(CloudAllocation const&) const = default;
};

}
