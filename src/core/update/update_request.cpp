#include "core/update/update.hpp"

#include "platform/distributed_notification.hpp"

namespace velmox_core::update {

std::string_view notification_name(UpdateRequest request)
{
    switch (request) {
    case UpdateRequest::UseStableChannel:
        return "app.velmox.update.channel.stable";
    case UpdateRequest::UseBetaChannel:
        return "app.velmox.update.channel.beta";
    case UpdateRequest::Check:
        return "app.velmox.update.check";
    case UpdateRequest::Download:
        return "app.velmox.update.download";
    case UpdateRequest::Install:
        return "app.velmox.update.install";
    case UpdateRequest::EnableAutomaticDownloads:
        return "app.velmox.update.automatic-download.enable";
    case UpdateRequest::DisableAutomaticDownloads:
        return "app.velmox.update.automatic-download.disable";
    }
    return "app.velmox.update.check";
}

velmox::Result<> post_update_request(UpdateRequest request)
{
    return velmox::platform::distributed_notification::post(notification_name(request));
}

}
