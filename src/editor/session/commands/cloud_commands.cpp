/*
 * Turns the page's account messages into requests for the account worker and answers only those
 * that are refused. request_of pairs each request with the event its refusal belongs to, and
 * dispatch_cloud_command hands the request over and picks the answer by that pairing. Accepted
 * requests get no answer here.
 */
#include "editor/session/commands/commands.hpp"

#include "editor/protocol/message.hpp"
#include "editor/session/cloud_account.hpp"

namespace velmox_editor::session::commands {

using cloud::CloudWorkerRequest;
using protocol::Message;

namespace {

// Which event a refused request is answered with.
enum class Answer { Auth, Features, ShareSettings };

// The answer is kept beside the request because the request is moved into the worker before a
// refusal is known.
struct Request {
    CloudWorkerRequest request;
    Answer answer;
};

std::optional<Request> request_of(Message const& message)
{
    // The flag is true for the Development environment and false for any other.
    if (auto const* login = std::get_if<Message::CloudLogin>(&message.value))
        return Request { { CloudWorkerRequest::Login { login->environment == protocol::CloudEnvironment::Development } }, Answer::Auth };
    if (std::holds_alternative<Message::CloudLogout>(message.value))
        return Request { { CloudWorkerRequest::Logout {} }, Answer::Auth };
    if (std::holds_alternative<Message::CloudFeaturesLoad>(message.value))
        return Request { { CloudWorkerRequest::Features {} }, Answer::Features };
    if (std::holds_alternative<Message::CloudShareSettingsLoad>(message.value))
        return Request { { CloudWorkerRequest::ShareSettingsLoad {} }, Answer::ShareSettings };
    if (auto const* save = std::get_if<Message::CloudShareSettingsSave>(&message.value))
        return Request { { CloudWorkerRequest::ShareSettingsSave { save->custom_domain, save->fallback_origin } }, Answer::ShareSettings };
    return std::nullopt;
}

}

bool dispatch_cloud_command(CommandContext& context, Message const& message)
{
    auto request = request_of(message);
    if (!request)
        return false;
    // A missing account becomes the same kind of failure as a refusal, so both take the path
    // below.
    auto const refused = context.cloud_account ? context.cloud_account->worker().request(std::move(request->request))
                                               : velmox::fail("Velmox Cloud account worker stopped");
    // The result holds a value when the worker took the request, and the message is then handled.
    if (refused)
        return true;
    auto const error = refused.error().full();
    switch (request->answer) {
    case Answer::Auth:
        // The status is worked out again instead of sent as false, since a refused sign-out leaves
        // the account connected.
        cloud::send_cloud_status(context.web_view, error);
        break;
    case Answer::Features:
        cloud::send_cloud_features_result(context.web_view, std::unexpected(error));
        break;
    case Answer::ShareSettings:
        cloud::send_cloud_share_settings_result(context.web_view, std::unexpected(error));
        break;
    }
    return true;
}

}
