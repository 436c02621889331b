#pragma once

#include "editor/session/commands/commands.hpp"

// The cloud client's share calls as the editor asks for them.
namespace velmox::cloud {

class EditorShares final : public velmox_editor::session::commands::CloudShares {
public:
    Result<> revoke_share(std::string_view share_id) override;
    Result<Renamed> rename_share(std::string_view share_id, std::string_view title) override;
    Result<> delete_hosted_export(std::string_view capture_id) override;
};

}
