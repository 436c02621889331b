#pragma once

#include "editor/session/ports.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmox_core::library {
class Library;
}
namespace velmox_editor::protocol {
struct Message;
}
namespace velmox_editor::cloud {
class CloudAccount;
}
namespace velmox_editor::session::workers {
class ThumbnailWorkers;
class CompressionWorker;
}

// The page's commands about media, the library, the gallery and hosted shares. Each answers
// the page itself; none fails. Main thread.
namespace velmox_editor::session::commands {

// The hosted-share calls of the cloud client, which lives in the application; the editor
// reaches it only through what its opener hands in.
class CloudShares {
public:
    virtual ~CloudShares() = default;

    struct Renamed {
        // None when the title was cleared.
        std::optional<std::string> title;
        std::string display_name;
    };

    virtual velmox::Result<> revoke_share(std::string_view share_id) = 0;
    virtual velmox::Result<Renamed> rename_share(std::string_view share_id, std::string_view title) = 0;
    // Deletes every hosted export of the capture.
    virtual velmox::Result<> delete_hosted_export(std::string_view capture_id) = 0;
};

struct CommandContext {
    WebViewPort& web_view;
    velmox_core::library::Library& library;
    workers::ThumbnailWorkers& thumbnails;
    workers::CompressionWorker& compression;
    // None when the opener has no cloud client; the share commands then answer with an error.
    CloudShares* cloud = nullptr;
    // The account worker and sign-in sheet; none answers the account commands as stopped.
    cloud::CloudAccount* cloud_account = nullptr;
};

// Bulk tag and flag updates beyond this are refused whole.
inline constexpr std::size_t bulk_update_limit = 500;

// Handles the message when it is one of these commands; false for any other.
bool dispatch_library_command(CommandContext& context, protocol::Message const& message);

// The cloud account commands: sign-in, sign-out, features and share settings. A request
// the worker refuses is answered at once with the refusal.
bool dispatch_cloud_command(CommandContext& context, protocol::Message const& message);

}
