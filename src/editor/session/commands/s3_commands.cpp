/*
 * Forwards the page's S3 listing and import commands to the session's worker and answers the page
 * directly only when a request could not be handed over. Each branch copies its command into a
 * request under the same request_id, so a refusal reaches the caller that is waiting for it. A
 * recognised command returns true even when refused; false means the message was none of these.
 */
#include "editor/session/commands/commands.hpp"

#include "editor/protocol/message.hpp"
#include "editor/session/s3/responses.hpp"
#include "editor/session/s3/worker.hpp"

namespace velmox_editor::session::commands {

using protocol::Message;

namespace {

// The worker's refusal, or the missing worker's.
velmox::Result<> ask(CommandContext& context, s3::S3Request request)
{
    if (!context.s3)
        return velmox::fail("S3 worker is unavailable");
    return context.s3->request(std::move(request));
}

std::unexpected<std::string> refusal(velmox::Result<> const& asked)
{
    // Needs a failed result, since error() has no meaning on a successful one; the callers test
    // for failure first.
    return std::unexpected(asked.error().message);
}

}

bool dispatch_s3_command(CommandContext& context, Message const& message)
{
    if (auto const* command = std::get_if<Message::S3ListBuckets>(&message.value)) {
        auto const asked = ask(context, { s3::S3Request::ListBuckets { command->request_id } });
        if (!asked)
            responses::send_s3_buckets(context.web_view, command->request_id, refusal(asked));
        return true;
    }
    if (auto const* command = std::get_if<Message::S3ListObjects>(&message.value)) {
        auto const asked = ask(context,
            { s3::S3Request::ListObjects { command->request_id, command->bucket, command->region, command->prefix, command->continuation_token } });
        // The request keeps an absent region absent, but the refusal reports it as an empty
        // string.
        if (!asked)
            responses::send_s3_objects(context.web_view, command->request_id, command->bucket, command->region.value_or(""), command->prefix,
                refusal(asked));
        return true;
    }
    if (auto const* command = std::get_if<Message::S3ImportObject>(&message.value)) {
        auto const asked
            = ask(context, { s3::S3Request::ImportObject { command->request_id, command->bucket, command->region, command->key, command->etag } });
        if (!asked)
            responses::finish_s3_import(context.web_view, context.library, context.development, command->request_id, refusal(asked));
        return true;
    }
    return false;
}

}
