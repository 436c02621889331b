#pragma once

#include "app/oauth/service_url.hpp"
#include "platform/error.hpp"
#include "platform/http/http_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The public OAuth client of the cloud service and the agent its endpoint requests use.
// Blocking, on the caller's thread.
namespace velmox::oauth {

struct OAuthClient {
    std::string client_id;
    Url authorization_endpoint;         // sign-in base + "/authorize"
    Url token_endpoint;                 // API base + "/oauth/token"
    std::optional<std::string> redirect_uri;

    bool operator==(OAuthClient const&) const = default;
};

// Fails with the URL parser's error when an endpoint cannot be formed.
Result<OAuthClient> oauth_client(Url const& api_base_url, Url const& sign_in_base_url, std::string client_id, std::optional<std::string> redirect_uri);

// A new agent for the token, refresh and revocation requests: redirects handed back, not
// followed; answers read up to 10 MiB; 90 seconds for each request, as for the service's
// own requests, so that a stalled endpoint cannot hold a command for ever.
Result<platform::http::Agent> http_agent();

struct TokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Posts a token request (the fields, then `client_id`) to the token endpoint, asking for
// JSON. Only status 200 with a token response succeeds. A failure's message describes it
// as an OAuth client would: "Server returned error response: invalid_grant: …", "Other
// error: server returned empty error response", "Other error: unexpected response
// Content-Type: \"text/html\", should be `application/json`", "Other error: server
// returned empty response body", "Failed to parse server response" or "Request failed".
Result<TokenResponse> request_token(platform::http::Agent& agent, OAuthClient const& client, FormFields fields);

// The standard reason phrase of an HTTP status, "<unknown status code>" when it has none.
std::string_view reason_phrase(std::uint16_t status);

}
