/*
 * Builds the endpoints and HTTP agent for OAuth and performs token requests, for both the code
 * exchange and the refresh. A request is form-encoded and posted; the answer is then sorted by
 * size, status, content type and body before its JSON is read. Failures come back as short texts
 * that callers put into their own messages. The status phrases at the end serve error messages
 * only.
 */
#include "app/oauth/oauth_client.hpp"

#include "core/json/json.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace velmox::oauth {

namespace json = velmox_core::json;
namespace http = velmox::platform::http;

// Authorization and token endpoints may lie on different hosts: the first is opened in the browser
// under the sign-in address, the second is called directly under the API address.
Result<OAuthClient> oauth_client(Url const& api_base_url, Url const& sign_in_base_url, std::string client_id, std::optional<std::string> redirect_uri)
{
    auto authorization = TRY(join_absolute_path(sign_in_base_url, "/authorize"));
    auto token = TRY(join_absolute_path(api_base_url, "/oauth/token"));
    return OAuthClient { std::move(client_id), std::move(authorization), std::move(token), std::move(redirect_uri) };
}

// Used for requests whose bodies carry codes and tokens. Redirects are refused so that such a body
// is not passed on to another address.
Result<http::Agent> http_agent()
{
    http::AgentOptions options;
    options.timeout = std::chrono::seconds(90);
    options.redirects = http::Redirects::Refuse;
    // 10,485,760 bytes. request_token treats an answer over this limit as failed and does not try
    // to parse it.
    options.max_body_bytes = 10 * 1024 * 1024;
    return http::Agent::create(std::move(options));
}

// The field names each reader hands to the record. "scope" is listed although its value is not
// taken into the response.
static constexpr std::string_view token_fields[] = { "access_token", "token_type", "expires_in", "refresh_token", "scope" };
static constexpr std::string_view error_fields[] = { "error", "error_description", "error_uri" };

static Result<TokenResponse> read_token_response(std::string_view body)
{
    auto const value = TRY(json::parse(body, { .duplicates = json::Duplicates::Keep }));
    auto const record = TRY(json::Record::read(value, { "struct TokenResponse", token_fields }));
    TokenResponse response;
    // The access token and token type are required, and a missing one fails the whole read. The
    // refresh token and lifetime may be absent, which callers handle: a refresh then keeps its old
    // refresh token.
    response.access_token = TRY(record.string("access_token"));
    response.token_type = TRY(record.string("token_type"));
    response.refresh_token = TRY(record.optional_string("refresh_token"));
    response.expires_in = TRY(record.optional_integer<std::uint64_t>("expires_in"));
    return response;
}

// "code", then ": description" and " (see uri)" when the server gave them.
static Result<std::string> read_error_response(std::string_view body)
{
    auto const value = TRY(json::parse(body, { .duplicates = json::Duplicates::Keep }));
    auto const record = TRY(json::Record::read(value, { "struct ErrorResponse", error_fields }));
    auto text = TRY(record.string("error"));
    auto const description = TRY(record.optional_string("error_description"));
    auto const uri = TRY(record.optional_string("error_uri"));
    if (description)
        text += ": " + *description;
    if (uri)
        text += " (see " + *uri + ")";
    return text;
}

// Changes only A to Z, independent of the locale; other bytes pass through unchanged.
static std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Takes the fields by value because it adds the client id to them. The client is identified by
// that id alone; no client secret is sent.
Result<TokenResponse> request_token(http::Agent& agent, OAuthClient const& client, FormFields fields)
{
    fields.emplace_back("client_id", client.client_id);
    std::string body;
    for (auto const& [name, value] : fields) {
        // Empty only before the first pair, since each pair adds at least "=". A refresh becomes
        // "grant_type=refresh_token&refresh_token=...&client_id=...".
        if (!body.empty())
            body += '&';
        body += http::form_encode(name) + "=" + http::form_encode(value);
    }
    http::Request request;
    request.method = http::Method::Post;
    request.url = url_text(client.token_endpoint);
    request.headers = { { "Content-Type", "application/x-www-form-urlencoded" }, { "Accept", "application/json" } };
    request.body = std::move(body);

    auto answer = agent.send(request);
    // The transport's own error is replaced by this fixed text, and an oversized answer gets the
    // same one.
    if (!answer || answer->over_limit)
        return fail("Request failed");
    // Anything but 200 counts as an error, other success codes included. An error "invalid_grant"
    // with description "code expired" gives "Server returned error response: invalid_grant: code
    // expired". The content type is not examined on this path.
    if (answer->status != 200) {
        if (answer->body.empty())
            return fail("Other error: server returned empty error response");
        auto error = read_error_response(answer->body);
        // The parser's reason is dropped here and below, so the message does not say which part of
        // the answer was wrong.
        if (!error)
            return fail("Failed to parse server response");
        return fail(fmt::format("Server returned error response: {}", *error));
    }
    // Compared as a lower-case prefix, so "Application/JSON; charset=utf-8" is accepted. An answer
    // without the header is accepted too and judged by its body.
    if (auto const content_type = answer->header("Content-Type"); content_type && !lower_ascii(*content_type).starts_with("application/json"))
        return fail(fmt::format("Other error: unexpected response Content-Type: \"{}\", should be `application/json`", *content_type));
    if (answer->body.empty())
        return fail("Other error: server returned empty response body");
    auto token = read_token_response(answer->body);
    if (!token)
        return fail("Failed to parse server response");
    return std::move(*token);
}

// The returned view points to static text, so it stays valid for the whole run and callers need
// not copy it.
std::string_view reason_phrase(std::uint16_t status)
{
    struct Phrase {
        std::uint16_t status;
        std::string_view text;
    };
    static constexpr Phrase phrases[] = {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 102, "Processing" },
        { 200, "OK" }, { 201, "Created" }, { 202, "Accepted" }, { 203, "Non Authoritative Information" },
        { 204, "No Content" }, { 205, "Reset Content" }, { 206, "Partial Content" }, { 207, "Multi-Status" },
        { 208, "Already Reported" }, { 226, "IM Used" },
        { 300, "Multiple Choices" }, { 301, "Moved Permanently" }, { 302, "Found" }, { 303, "See Other" },
        { 304, "Not Modified" }, { 305, "Use Proxy" }, { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" },
        { 400, "Bad Request" }, { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" },
        { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" }, { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" },
        { 411, "Length Required" }, { 412, "Precondition Failed" }, { 413, "Payload Too Large" },
        { 414, "URI Too Long" }, { 415, "Unsupported Media Type" }, { 416, "Range Not Satisfiable" },
        { 417, "Expectation Failed" }, { 418, "I'm a teapot" }, { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" }, { 423, "Locked" }, { 424, "Failed Dependency" }, { 426, "Upgrade Required" },
        { 428, "Precondition Required" }, { 429, "Too Many Requests" }, { 431, "Request Header Fields Too Large" },
        { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" }, { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" }, { 507, "Insufficient Storage" }, { 508, "Loop Detected" },
        { 510, "Not Extended" }, { 511, "Network Authentication Required" },
    };
    // A plain search is enough for a table this small. A code that is not listed, such as 299,
    // gets the placeholder below, so the caller always has text to print.
    for (auto const& phrase : phrases) {
        if (phrase.status == status)
            return phrase.text;
    }
    return "<unknown status code>";
}

}
