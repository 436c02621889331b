/*
 * Turns a CloudRequest into one HTTP exchange: the address, authorisation, body and extra headers
 * are put together, the context's agent sends them, and the answer's status is judged before the
 * caller sees it. A failure at any step ends the call; nothing here retries.
 */
#include "app/cloud/request.hpp"

#include "app/cloud/response.hpp"
#include "app/oauth/service_url.hpp"

#include <algorithm>
#include <fmt/core.h>

namespace velmox::cloud {

namespace http = velmox::platform::http;

Result<http::Response> send(CloudContext& context, Operation const& operation, CloudRequest const& request)
{
    http::Request outgoing;
    outgoing.method = request.method;
    if (request.absolute_url) {
        outgoing.url = request.path;
    } else {
        auto const url = TRY(resolve_path(context, request.path));
        outgoing.url = oauth::url_text(url);
    }
    if (request.bearer == Bearer::Context)
        outgoing.headers.push_back({ "Authorization", fmt::format("Bearer {}", context.credential.token) });
    else if (request.bearer == Bearer::Given)
        outgoing.headers.push_back({ "Authorization", fmt::format("Bearer {}", request.token) });
    // JSON wins when both bodies are set, and bytes_body is then ignored.
    if (request.json_body) {
        outgoing.headers.push_back({ "Content-Type", "application/json; charset=utf-8" });
        outgoing.body = request.json_body;
    } else if (request.bytes_body) {
        outgoing.body_view = request.bytes_body;
    }
    outgoing.headers.insert(outgoing.headers.end(), request.headers.begin(), request.headers.end());
    outgoing.before_sending = request.before_sending;

    auto answer = context.agent.send(outgoing);
    if (!answer)
        return fail(std::string(operation.transport_message), std::move(answer).error());
    // A listed status skips check_status, so with 409 listed a 409 comes back as a success and the
    // caller must read the status to tell it apart.
    if (std::ranges::find(request.accepted_statuses, answer->status) == request.accepted_statuses.end())
        TRY(check_status(*answer, operation.name));
    return std::move(*answer);
}

}
