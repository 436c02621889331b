/*
 * Links the S3 worker to the session loop: a failed start becomes an absent worker, and replies
 * that have arrived are passed on as page events. Each reply is a variant, and the alternative it
 * holds picks the response function that gets its request id and outcome.
 */
#include "editor/session/s3/replies.hpp"

#include "editor/session/s3/responses.hpp"
#include "platform/log.hpp"

namespace velmox_editor::session::s3 {

std::optional<S3Worker> start_session_worker()
{
    auto worker = S3Worker::create();
    if (!worker) {
        velmox::log::error("velmox_editor::session::pump", "could not start S3 worker: {}", worker.error().full());
        return std::nullopt;
    }
    return std::move(*worker);
}

void send_replies(std::optional<S3Worker>& worker, WebViewPort& web_view, velmox_core::library::Library& library, bool development)
{
    if (!worker)
        return;
    for (auto const& reply : worker->drain()) {
        if (auto const* buckets = std::get_if<S3JobResult::Buckets>(&reply.value)) {
            responses::send_s3_buckets(web_view, buckets->request_id, buckets->buckets);
            continue;
        }
        if (auto const* objects = std::get_if<S3JobResult::Objects>(&reply.value)) {
            // A failed listing has no page to take the region from, so the event then carries an
            // empty one.
            auto const region = objects->page ? objects->page->region : std::string();
            responses::send_s3_objects(web_view, objects->request_id, objects->bucket, region, objects->prefix, objects->page);
            continue;
        }
        // The alternative left after the two above. std::get throws on any other, so a new kind of
        // reply needs its own branch before this line.
        auto const& imported = std::get<S3JobResult::Import>(reply.value);
        responses::finish_s3_import(web_view, library, development, imported.request_id, imported.image);
    }
}

}
