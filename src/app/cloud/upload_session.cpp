/*
 * Converts between the managed upload's structs and the JSON the cloud service exchanges, and
 * builds the paths of an upload session. The writers turn a library upload, its finished parts or
 * a share token into request bodies; the readers turn parsed replies into an allocation, a
 * multipart plan or a share URL, stopping at the first member that fails to read. Nothing here
 * sends a request or keeps state between calls. Reading an allocation does not check its upload
 * path, so `check_upload_path` has to be called separately before that path is used.
 */
#include "app/cloud/upload_session.hpp"

#include "app/cloud/shares.hpp"
#include "core/json/json.hpp"
#include "core/library/share_policy.hpp"

#include <fmt/core.h>

namespace velmox::cloud {

namespace json = velmox_core::json;
using velmox_core::library::domain::CloudUpload;

static json::WriteOptions const body_layout { .layout = json::Layout::Pretty };

// Every member is written for every upload, so a missing value shows in the member's value and not
// by its absence. The id, filename and digest come straight from the library's record, which must
// be complete by then.
std::string write_allocation_request(CloudUpload const& upload)
{
    std::string body;
    json::Writer writer(body, body_layout);
    writer.begin_object();
    writer.member("clientAssetId", upload.client_asset_id);
    writer.member("clientExportId", upload.export_id);
    writer.member("filename", upload.public_filename);
    writer.member("title", upload.title);
    writer.member("contentType", upload.mime_type);
    writer.member("sizeBytes", upload.bytes);
    writer.member("sha256", upload.sha256_hex);
    writer.member("width", upload.width);
    writer.member("height", upload.height);
    writer.member("expiresAt", upload.share_expires_at);
    writer.member("passphraseSalt", upload.passphrase_salt);
    writer.member("passphraseVerifier", upload.passphrase_verifier);
    writer.member("allowDownload", upload.allow_download);
    // With no callouts the loop writes nothing and the member is still an empty array.
    writer.key("callouts");
    writer.begin_array();
    for (auto const& callout : upload.callouts)
        json::write_share_callout(writer, callout);
    writer.end_array();
    // The key is already out at this point, so one value must follow it: the metadata or an
    // explicit null.
    writer.key("agentMetadata");
    if (upload.agent_metadata)
        json::write_agent_metadata(writer, *upload.agent_metadata);
    else
        writer.null();
    writer.end_object();
    return body;
}

// Parts appear in the vector's order, neither sorted nor checked for gaps, so the caller supplies
// them as they should be completed. Two parts numbered 1 and 2 give a "parts" array of two
// objects, each pairing its number with its own ETag.
std::string write_complete_multipart_request(std::vector<CompletedPart> const& parts)
{
    std::string body;
    json::Writer writer(body, body_layout);
    writer.begin_object();
    writer.key("parts");
    writer.begin_array();
    for (auto const& part : parts) {
        writer.begin_object();
        writer.member("partNumber", part.part_number);
        writer.member("etag", part.etag);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return body;
}

std::string write_finalize_request(std::string_view share_token)
{
    std::string body;
    json::Writer writer(body, body_layout);
    writer.begin_object();
    writer.member("shareToken", share_token);
    writer.end_object();
    return body;
}

// An optional text member: absent reads as empty, but null is refused like any other
// value that is not text.
static Result<std::string> optional_text(json::Record const& record, std::string_view name)
{
    auto const* value = record.field(name);
    if (!value)
        return std::string();
    return json::read_string(*value, "a string", record.positions());
}

// Lists the members in the order the reader below takes them; keep both in step when one is added.
static constexpr std::string_view allocation_fields[] = { "uploadSessionId", "exportId", "shareId", "uploadUrl", "uploadMode",
    "uploadPlanUrl", "uploadToken", "shareToken", "filename", "expiresAt" };

Result<UploadAllocation> read_allocation_response(json::Value const& value)
{
    // Members not in the list are skipped, so the service can add new ones without breaking this
    // reader.
    auto const record = TRY(json::Record::read(value, { "struct AllocationResponse", allocation_fields, json::UnknownFields::Skip, json::ArrayForm::Accept }));
    UploadAllocation allocation;
    allocation.session_id = TRY(record.string("uploadSessionId"));
    // The service's own export id, distinct from the `export_id` that the request sent as
    // "clientExportId".
    allocation.remote_id = TRY(record.string("exportId"));
    allocation.share_id = TRY(record.string("shareId"));
    allocation.upload_url = TRY(record.string("uploadUrl"));
    // An empty mode or plan URL means the service left it out or sent an empty string; callers
    // cannot tell these apart.
    allocation.upload_mode = TRY(optional_text(record, "uploadMode"));
    allocation.upload_plan_url = TRY(optional_text(record, "uploadPlanUrl"));
    allocation.upload_token = TRY(record.string("uploadToken"));
    allocation.share_token = TRY(record.string("shareToken"));
    allocation.public_filename = TRY(record.string("filename"));
    allocation.upload_expires_at = TRY(record.integer<std::int64_t>("expiresAt"));
    return allocation;
}

// Demands an exact match with the path built from the session's own id: for session "abc" only
// "/v1/upload-sessions/abc/body" passes, and a full URL or a trailing slash fails. The plan URL is
// not examined here.
Result<> check_upload_path(UploadAllocation const& allocation)
{
    // An id no path can carry (empty, "." or "..") has no body path to match either.
    auto const expected = upload_session_path(allocation.session_id, "body");
    if (!expected || allocation.upload_url != *expected)
        return fail("cloud service returned a mismatched upload path");
    return {};
}

static constexpr std::string_view plan_fields[] = { "uploadSessionId", "uploadMode", "partSizeBytes", "parts" };
static constexpr std::string_view part_fields[] = { "partNumber", "sizeBytes", "url" };

static Result<MultipartUploadPart> read_part(json::Value const& value)
{
    auto const record = TRY(json::Record::read(value, { "struct MultipartUploadPart", part_fields, json::UnknownFields::Skip, json::ArrayForm::Accept }));
    MultipartUploadPart part;
    part.part_number = TRY(record.integer<std::uint32_t>("partNumber"));
    part.size_bytes = TRY(record.integer<std::uint64_t>("sizeBytes"));
    part.url = TRY(record.string("url"));
    return part;
}

// Keeps the parts in the order sent, and one unreadable part fails the whole plan. Only the shape
// is judged: the session id, the mode and the sum of the part sizes are left for the caller to
// compare with the upload.
Result<MultipartUploadPlan> read_multipart_upload_plan(json::Value const& value)
{
    auto const record = TRY(json::Record::read(value, { "struct MultipartUploadPlan", plan_fields, json::UnknownFields::Skip, json::ArrayForm::Accept }));
    MultipartUploadPlan plan;
    plan.session_id = TRY(record.string("uploadSessionId"));
    plan.upload_mode = TRY(record.string("uploadMode"));
    plan.part_size_bytes = TRY(record.integer<std::uint64_t>("partSizeBytes"));
    auto const* parts = TRY(record.array("parts"));
    for (auto const& element : *parts) {
        auto part = TRY(read_part(element));
        plan.parts.push_back(std::move(part));
    }
    return plan;
}

static constexpr std::string_view finalize_fields[] = { "url" };

Result<std::string> read_finalize_response(json::Value const& value)
{
    auto const record = TRY(json::Record::read(value, { "struct FinalizeResponse", finalize_fields, json::UnknownFields::Skip, json::ArrayForm::Accept }));
    return record.string("url");
}

// Gives a path without a host. Only the session id goes through `path_segment`; the endpoint is
// inserted as it stands, so it must already be fit for a path, as "body" is.
Result<std::string> upload_session_path(std::string_view session_id, std::string_view endpoint)
{
    auto const segment = TRY(path_segment(session_id));
    return fmt::format("/v1/upload-sessions/{}/{}", segment, endpoint);
}

}
