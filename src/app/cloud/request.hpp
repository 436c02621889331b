#pragma once

#include "app/cloud/context.hpp"
#include "app/cloud/errors.hpp"
#include "platform/error.hpp"
#include "platform/http/http_client.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Sending one request of a cloud operation. Blocking, on the caller's thread.
namespace velmox::cloud {

// Whose bearer token a request carries.
enum class Bearer {
    Context, // the signed-in account's
    Given,   // `CloudRequest::token` (an upload session's own)
    None,    // object storage, which the address itself authorises
};

struct CloudRequest {
    platform::http::Method method = platform::http::Method::Get;
    std::string path; // resolved inside the API origin; see `absolute_url`
    // A record already written as pretty JSON; sent as "application/json; charset=utf-8".
    std::optional<std::string> json_body;
    // Bytes sent unchanged, with `headers` (e.g. Content-Type) as the operation lists them.
    // The caller's memory, not a copy (an export is up to 20 MiB); it must outlive the send.
    std::optional<std::string_view> bytes_body;
    std::vector<platform::http::Header> headers;
    Bearer bearer = Bearer::Context;
    std::string token;
    // Object-storage part addresses lie outside the API origin and are used as they are.
    bool absolute_url = false;
    // Statuses outside 200 to 299 this request's own rule accepts (409 for a body upload).
    std::vector<std::uint16_t> accepted_statuses;
    // Asked once the connection is ready, before the request goes out (`http::Request`).
    std::function<bool()> before_sending;
};

// Resolves the path, sends the request on the context's agent and checks the status.
// Fails with the path's error, with the operation's transport message over the client's
// error when no answer came, or with the operation's CloudHttpError.
Result<platform::http::Response> send(CloudContext& context, Operation const& operation, CloudRequest const& request);

}
