/*
 * Changes hosted shares and exports in step with the local library. An operation opens the
 * library, finds the upload records concerned, checks that the signed-in account owns what is
 * hosted, sends the request and only then writes the library. The request functions make one call
 * each, encode the id with path_segment, and accept the answer only if it echoes the id and the
 * expected value. Because the service goes first, a request that fails leaves the local records
 * untouched.
 */
#include "app/cloud/shares.hpp"

#include "app/cloud/request.hpp"
#include "app/cloud/response.hpp"
#include "core/config/preferences.hpp"
#include "core/json/json.hpp"
#include "core/library/library.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace velmox::cloud {

namespace json = velmox_core::json;
namespace http = velmox::platform::http;
using velmox_core::library::Library;
using velmox_core::library::domain::CloudUpload;

Result<std::string> path_segment(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return fail(fmt::format("invalid cloud identifier \"{}\"", id));
    std::string segment;
    // Bytes are taken unsigned so that those above 0x7F print as two hex digits: "a/b" becomes
    // "a%2Fb", and byte 0xC3 becomes "%C3".
    for (unsigned char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
            segment += static_cast<char>(c);
        else
            segment += fmt::format("%{:02X}", c);
    }
    return segment;
}

std::vector<CloudUpload> filter_uploads_for_capture(std::vector<CloudUpload> const& uploads, std::string_view capture_id)
{
    std::vector<CloudUpload> kept;
    // An upload without a capture id is left out, since an empty optional equals no value.
    std::ranges::copy_if(uploads, std::back_inserter(kept), [&](CloudUpload const& upload) { return upload.capture_id == capture_id; });
    return kept;
}

bool owned_by_signed_in_account(CloudUpload const& upload, CloudContext const& context)
{
    // These are the same two values allocate_upload_session records, so a change to how either is
    // formed would make earlier uploads look like another account's.
    return upload.allocation_origin && upload.allocation_identity && *upload.allocation_origin == api_origin(context)
        && *upload.allocation_identity == allocation_scope(context);
}

// Reads a two-text answer record by name or as an array, and checks it against what was sent.
static Result<bool> answer_matches(http::Response const& response, Operation const& operation,
    std::string_view record_name, std::string_view id_field, std::string_view value_field, std::string_view id, std::string_view value)
{
    std::string_view const fields[] = { id_field, value_field };
    // A readable answer with other values gives false, which each caller turns into its own
    // message; one that cannot be read as this record is an invalid-JSON failure instead.
    return parse_json_response(response, operation.name, [&](json::Value const& answer) -> Result<bool> {
        auto const record = TRY(json::Record::read(answer, { record_name, fields, json::UnknownFields::Skip, json::ArrayForm::Accept }));
        auto const answered_id = TRY(record.string(id_field));
        auto const answered_value = TRY(record.string(value_field));
        return answered_id == id && answered_value == value;
    });
}

Result<> revoke_share_request(CloudContext& context, std::string_view share_id)
{
    auto const segment = TRY(path_segment(share_id));
    CloudRequest request { .method = http::Method::Post, .path = fmt::format("/v1/shares/{}/revoke", segment), .json_body = "{}" };
    auto const answer = TRY(send(context, operations::revoke_hosted_share, request));
    // The comparison takes the raw share_id, since the encoded segment belongs only in the path.
    if (!TRY(answer_matches(answer, operations::revoke_hosted_share, "struct RevokeShareResponse", "shareId", "status", share_id, "revoked")))
        return fail("cloud service returned an invalid share revocation result");
    return {};
}

Result<std::string> update_share_title_request(CloudContext& context, std::string_view share_id, std::string_view title)
{
    auto const segment = TRY(path_segment(share_id));
    std::string body;
    json::Writer writer(body, { .layout = json::Layout::Pretty });
    writer.begin_object();
    writer.member("title", title);
    writer.end_object();
    CloudRequest request { .method = http::Method::Put, .path = fmt::format("/v1/shares/{}/title", segment), .json_body = std::move(body) };
    auto const answer = TRY(send(context, operations::update_hosted_share_name, request));
    // The title must come back exactly as sent; an answer that altered it, even by trimming, is an
    // error and not a new name.
    if (!TRY(answer_matches(answer, operations::update_hosted_share_name, "struct UpdateShareTitleResponse", "shareId", "title", share_id, title)))
        return fail("cloud service returned an invalid share-name update result");
    return std::string(title);
}

Result<> delete_export_request(CloudContext& context, std::string_view export_id)
{
    auto const segment = TRY(path_segment(export_id));
    CloudRequest request { .method = http::Method::Delete, .path = fmt::format("/v1/exports/{}", segment) };
    auto const answer = TRY(send(context, operations::delete_hosted_export, request));
    if (!TRY(answer_matches(answer, operations::delete_hosted_export, "struct DeleteExportResponse", "exportId", "status", export_id, "deleted")))
        return fail("cloud service returned an invalid export deletion result");
    return {};
}

static Result<CloudUpload> upload_with_share(std::vector<CloudUpload> const& uploads, std::string_view share_id)
{
    auto const found = std::ranges::find_if(uploads, [&](CloudUpload const& upload) { return upload.share_id == share_id; });
    if (found == uploads.end())
        return fail("that share is no longer present in the local library");
    return *found;
}

Result<> revoke_share(std::string_view share_id)
{
    auto library = TRY(Library::open());
    auto const uploads = TRY(library.cloud_uploads());
    auto const upload = TRY(upload_with_share(uploads, share_id));
    if (upload.revoked_at)
        return {};
    auto context = TRY(cloud_context_from_preferences());
    if (!owned_by_signed_in_account(upload, context))
        return fail("sign in to the Velmox Cloud account that owns this share before revoking it");
    TRY(revoke_share_request(context, share_id));
    // While the record has no revoked_at, a repeated call sends the request again, so this write
    // is what makes later calls return early.
    TRY(library.revoke_cloud_share(share_id));
    return {};
}

Result<RenamedShare> rename_share(std::string_view share_id, std::string_view name)
{
    auto library = TRY(Library::open());
    auto const uploads = TRY(library.cloud_uploads());
    auto const upload = TRY(upload_with_share(uploads, share_id));
    if (upload.revoked_at)
        return fail("revoked shares cannot be renamed");
    if (!upload.capture_id)
        return fail("that share is no longer attached to a local capture");
    // Loaded here and not through cloud_context_from_preferences because the display-name template
    // is needed below as well.
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    auto context = TRY(cloud_context(preferences.cloud));
    if (!owned_by_signed_in_account(upload, context))
        return fail("sign in to the Velmox Cloud account that owns this share before renaming it");
    // A name that cannot be normalised fails here, before the service hears of it.
    auto const title = TRY(velmox_core::library::domain::normalize_capture_title(name));
    auto const* entry = library.entry(*upload.capture_id);
    if (!entry)
        return fail("that share's capture is no longer present in the local library");
    // The title "Demo" is sent as "Demo", while a cleared title sends the generated display name.
    // The entry is read before set_title changes the library.
    auto const share_name = title ? *title : entry->generated_display_name(preferences.display_name_template);
    auto confirmed = TRY(update_share_title_request(context, share_id, share_name));
    // The capture gets the title, empty when cleared, while the share's record gets the name the
    // service confirmed; the two differ when the generated name stood in.
    TRY(library.set_title(*upload.capture_id, title.value_or("")));
    TRY(library.set_cloud_share_title(share_id, confirmed));
    return RenamedShare { title, std::move(confirmed) };
}

Result<> delete_hosted_export(std::string_view capture_id)
{
    auto library = TRY(Library::open());
    auto const all_uploads = TRY(library.cloud_uploads());
    auto const uploads = filter_uploads_for_capture(all_uploads, capture_id);
    std::vector<std::string> export_ids;
    for (auto const& upload : uploads) {
        // Remote ids A, B, A give A, B, so no export is requested twice; an upload without a
        // remote id adds nothing.
        if (upload.remote_id && std::ranges::find(export_ids, *upload.remote_id) == export_ids.end())
            export_ids.push_back(*upload.remote_id);
    }
    if (!export_ids.empty()) {
        auto context = TRY(cloud_context_from_preferences());
        // Looks at each upload and not one per remote id, so two records of the same export must
        // both belong to the account.
        bool const all_owned = std::ranges::all_of(uploads, [&](CloudUpload const& upload) {
            return !upload.remote_id || owned_by_signed_in_account(upload, context);
        });
        if (!all_owned)
            return fail("sign in to the Velmox Cloud account that owns this capture before deleting it");
        // A failure returns before the uploads are retired, but exports already deleted in earlier
        // rounds stay deleted.
        for (auto const& export_id : export_ids)
            TRY(delete_export_request(context, export_id));
    }
    TRY(library.retire_cloud_uploads(capture_id));
    return {};
}

}
