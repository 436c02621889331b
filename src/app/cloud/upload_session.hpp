#pragma once

#include "core/library/cloud_upload.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::json {
class Value;
}

// The bodies sent to the upload-session endpoints and the answers read from them, as they
// travel: camelCase members, bodies pretty with every member written (null when absent),
// answers in any member order or as an array by position, unknown members skipped.
// Pure computation; any thread.
namespace velmox::cloud {

// The session the service allocated.
struct UploadAllocation {
    std::string session_id;
    std::string remote_id;
    std::string share_id;
    std::string upload_url; // always "/v1/upload-sessions/{session}/body"
    std::string upload_mode; // empty when absent
    std::string upload_plan_url; // empty when absent
    std::string upload_token;
    std::string share_token;
    std::string public_filename;
    std::int64_t upload_expires_at = 0;

    bool operator==(UploadAllocation const&) const = default;
};

struct MultipartUploadPart {
    std::uint32_t part_number = 0;
    std::uint64_t size_bytes = 0;
    std::string url;

    bool operator==(MultipartUploadPart const&) const = default;
};

struct MultipartUploadPlan {
    std::string session_id;
    std::string upload_mode;
    std::uint64_t part_size_bytes = 0;
    std::vector<MultipartUploadPart> parts;

    bool operator==(MultipartUploadPlan const&) const = default;
};

struct CompletedPart {
    std::uint32_t part_number = 0;
    std::string etag; // as object storage sent it, quotes included

    bool operator==(CompletedPart const&) const = default;
};

// The allocation request of the upload's record: fifteen members in their order.
std::string write_allocation_request(velmox_core::library::domain::CloudUpload const& upload);
std::string write_complete_multipart_request(std::vector<CompletedPart> const& parts);
std::string write_finalize_request(std::string_view share_token);

// The readers fail with the record's own message ("missing field `x`", "duplicate field
// `x`", "invalid length 9, expected struct AllocationResponse with 10 elements", a type
// or range message); the caller puts it under its invalid-JSON message.
Result<UploadAllocation> read_allocation_response(velmox_core::json::Value const& value);
// Fails with "cloud service returned a mismatched upload path" unless the upload URL is
// exactly the body path of the allocation's own session, in the form the client builds.
Result<> check_upload_path(UploadAllocation const& allocation);
Result<MultipartUploadPlan> read_multipart_upload_plan(velmox_core::json::Value const& value);
// The share URL, unchanged.
Result<std::string> read_finalize_response(velmox_core::json::Value const& value);

// "/v1/upload-sessions/{session}/{endpoint}" with the session id as one percent-encoded
// path segment, so that an id holding "/", "?" or ".." names no other endpoint. Fails as
// path_segment fails for "", "." and "..".
Result<std::string> upload_session_path(std::string_view session_id, std::string_view endpoint);

}
