#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Signature Version 4 for AWS requests (S3's, and STS's for assumed roles): the Authorization
// header for a request, computed from its canonical form. Any thread.
namespace velmox_editor::session::s3 {

struct AwsCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    // Present for temporary credentials; sent and signed as x-amz-security-token.
    std::optional<std::string> session_token;
    // When temporary credentials stop working; none for keys that do not expire.
    std::optional<std::chrono::system_clock::time_point> expiration;

    bool operator==(AwsCredentials const&) const = default;
};

// The query's parameters, decoded. An empty value is written "key=".
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

struct SignedRequest {
    std::string method;
    // Decoded; each byte but "/" and the unreserved characters is percent-encoded once.
    std::string path;
    QueryParameters query;
    // Every header to sign, Host included; the signer adds none of its own.
    std::vector<std::pair<std::string, std::string>> headers;
    // Lower-case hex SHA-256 of the body, as sent in x-amz-content-sha256.
    std::string payload_hash;
};

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (and "/" when `keep_slash`), with
// upper-case hex.
std::string uri_encode(std::string_view text, bool keep_slash);

// The query as it is signed and sent: encoded pairs sorted by key, then value.
std::string canonical_query(QueryParameters const& query);

// The Authorization header's value for the request at `amz_date` ("20130524T000000Z") in the
// region, for the service ("s3", "sts").
std::string authorization(SignedRequest const& request, AwsCredentials const& credentials, std::string_view region,
    std::string_view amz_date, std::string_view service = "s3");

// The current time as requests carry it in x-amz-date ("20130524T000000Z").
std::string amz_date_now();

// Lower-case hex SHA-256, for payload hashes.
std::string sha256_hex(std::string_view bytes);

}
