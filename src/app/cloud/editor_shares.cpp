/*
 * Adapts the editor's CloudShares interface to this namespace's share functions, keeping no state.
 */
#include "app/cloud/editor_shares.hpp"

#include "app/cloud/shares.hpp"

namespace velmox::cloud {

Result<> EditorShares::revoke_share(std::string_view share_id)
{
    // The qualifier is needed: a bare revoke_share would find this member and call itself.
    return cloud::revoke_share(share_id);
}

Result<EditorShares::Renamed> EditorShares::rename_share(std::string_view share_id, std::string_view title)
{
    auto renamed = TRY(cloud::rename_share(share_id, title));
    return Renamed { .title = std::move(renamed.title), .display_name = std::move(renamed.share_name) };
}

Result<> EditorShares::delete_hosted_export(std::string_view capture_id)
{
    return cloud::delete_hosted_export(capture_id);
}

}
