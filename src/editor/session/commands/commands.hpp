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
namespace velmox_editor::menu {
struct EditorShortcutState;
}
namespace velmox_editor::session {
struct GalleryJobs;
}
namespace velmox_editor::cloud {
class CloudAccount;
}
namespace velmox_editor::session::workers {
class ThumbnailWorkers;
class CompressionWorker;
}
namespace velmox_editor::session::s3 {
class S3Worker;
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
    // For the folder panels; without a window they answer as cancelled.
    WindowPort* window = nullptr;
    // The menu bar's key equivalents, which new overrides change at once.
    menu::EditorShortcutState* shortcuts = nullptr;
    // None when it could not be started; the S3 commands then answer "S3 worker is unavailable".
    s3::S3Worker* s3 = nullptr;
    // Whether the page comes from the development server (entries then carry its paths).
    bool development = false;
    // The loop's gallery workers; the gallery's background commands are not handled without them.
    GalleryJobs* gallery = nullptr;
    // The account worker and sign-in sheet; none answers the account commands as stopped.
    cloud::CloudAccount* cloud_account = nullptr;
};

// Bulk tag and flag updates beyond this are refused whole.
inline constexpr std::size_t bulk_update_limit = 500;

// Handles the message when it is one of these commands; false for any other.
bool dispatch_library_command(CommandContext& context, protocol::Message const& message);

// The largest upload script "config" keeps; a longer one is dropped without a word.
inline constexpr std::size_t upload_script_limit = 16384;
inline constexpr std::string_view upload_script_file = "upload-script.txt";

// The commands about preferences, folders, updates, the screen permission, the page zoom,
// the emoji chooser and the clipboard; false for any other.
bool dispatch_settings_command(CommandContext& context, protocol::Message const& message);

// Hands the S3 commands to the S3 worker; false for any other message.
bool dispatch_s3_command(CommandContext& context, protocol::Message const& message);

// The same for the gallery's background work: text recognition, the screenshot-folder scan and
// the bulk export of originals.
bool dispatch_gallery_command(CommandContext& context, protocol::Message const& message);

// The cloud account commands: sign-in, sign-out, features and share settings. A request
// the worker refuses is answered at once with the refusal.
bool dispatch_cloud_command(CommandContext& context, protocol::Message const& message);

}
