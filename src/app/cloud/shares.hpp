#pragma once

#include "app/cloud/context.hpp"
#include "core/library/cloud_upload.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Revoking and renaming hosted shares and deleting a capture's hosted exports. The
// service changes first and the library after it, and only for uploads the signed-in
// account owns. Each call opens its own library, preferences and context. Blocking, on
// the caller's thread.
namespace velmox::cloud {

// Revokes the share at the service, then in the library. A share the library already
// marks revoked succeeds at once, signed in or not. Fails with "that share is no longer
// present in the local library", "sign in to the Velmox Cloud account that owns this
// share before revoking it", "cloud service returned an invalid share revocation result",
// or the library's, preferences', context's or request's error.
Result<> revoke_share(std::string_view share_id);

struct RenamedShare {
    std::optional<std::string> title; // the capture's new title; none when cleared
    std::string share_name;          // the title, or the capture's generated display name

    bool operator==(RenamedShare const&) const = default;
};

// Names the share (and its capture) anew; a name that normalises to nothing clears the
// capture's title and names the share after the capture's generated display name. Fails
// like revoke_share, and with "revoked shares cannot be renamed", "that share is no longer
// attached to a local capture", "that share's capture is no longer present in the local
// library" or "cloud service returned an invalid share-name update result".
Result<RenamedShare> rename_share(std::string_view share_id, std::string_view name);

// Deletes every hosted export of the capture (each distinct remote id once), then retires
// its uploads in the library. Nothing hosted needs no sign-in. Every hosted upload's owner
// is checked before the first request; the first failed deletion ends it with the library
// unchanged. Fails with "sign in to the Velmox Cloud account that owns this capture before
// deleting it", "cloud service returned an invalid export deletion result", or another
// layer's error.
Result<> delete_hosted_export(std::string_view capture_id);

// The requests themselves, on a context the caller built.
Result<> revoke_share_request(CloudContext& context, std::string_view share_id);
// The title the service confirmed, equal to the one sent.
Result<std::string> update_share_title_request(CloudContext& context, std::string_view share_id, std::string_view title);
Result<> delete_export_request(CloudContext& context, std::string_view export_id);

// The uploads of the capture, in their order.
std::vector<velmox_core::library::domain::CloudUpload> filter_uploads_for_capture(
    std::vector<velmox_core::library::domain::CloudUpload> const& uploads, std::string_view capture_id);

// Whether the upload was made under the context's API origin and signed-in account; one
// without a recorded origin or identity belongs to nobody.
bool owned_by_signed_in_account(velmox_core::library::domain::CloudUpload const& upload, CloudContext const& context);

// An id from the library or the service as one path segment: every byte but the
// unreserved ones percent-encoded, so that "/", "?", "#" cannot reach another endpoint.
// Fails with "invalid cloud identifier {}" for an empty id, "." or "..", which the
// address parser would read as path steps whatever their encoding.
Result<std::string> path_segment(std::string_view id);

}
