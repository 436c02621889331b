#pragma once

#include "editor/session/s3/config.hpp"
#include "editor/session/s3/objects.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A blocking S3 client for the four reads the editor needs, on the shared HTTPS client. It
// signs each request (Signature Version 4), addresses a bucket virtual-hosted on AWS when its
// name is DNS-safe and path-style otherwise, retries 5xx and throttling answers, and follows
// no redirect. Failures carry the service's error code and message, never a key or a header.
// One thread at a time.
namespace velmox_editor::session::s3 {

inline constexpr std::size_t listing_size_limit = std::size_t(16) << 20;
inline constexpr std::size_t object_size_limit = std::size_t(128) << 20;
inline constexpr unsigned max_attempts = 3;

struct ListedObject {
    std::string key; // decoded
    std::optional<std::string> last_modified;
    std::optional<std::string> etag;
    // As listed; absent or negative sizes are the caller's to judge.
    std::optional<std::int64_t> size;
};

struct ObjectListing {
    std::vector<std::string> common_prefixes; // decoded
    std::vector<ListedObject> objects;
    std::optional<std::string> next_continuation_token;
};

struct DownloadedObject {
    std::string body;
    std::optional<std::string> version_id;
    std::optional<std::string> etag;
};

// Why a download gave no object: the service or the network (`Request`), or a body the
// import must not take.
enum class DownloadFailure {
    Request,
    TooLarge,
    InvalidSize,
};

struct DownloadError {
    DownloadFailure kind;
    velmox::Error error;
};

struct ClientTiming {
    std::chrono::milliseconds connect_timeout { 10'000 };
    // Below 1 KiB/s for this long, a transfer is abandoned.
    std::chrono::seconds stall_time { 30 };
    // Before the second attempt; doubled before the third.
    std::chrono::milliseconds first_retry_delay { 200 };
};

class S3Client {
public:
    // Fails with "S3 region is invalid" for a region that is no host label, and when the
    // endpoint is not an https address.
    static velmox::Result<S3Client> create(AwsConfig const& config, std::string region, ClientTiming timing = {});
    ~S3Client();
    S3Client(S3Client&&) noexcept;
    S3Client& operator=(S3Client&&) noexcept;

    velmox::Result<std::vector<S3Bucket>> list_buckets();
    // One page of ListObjectsV2 with the delimiter "/".
    velmox::Result<ObjectListing> list_objects(std::string_view bucket, std::string_view prefix,
        std::optional<std::string_view> continuation_token);
    // The bucket's location constraint; none when the service gives none.
    velmox::Result<std::optional<std::string>> bucket_location(std::string_view bucket);
    // GetObject, with If-Match when `etag` is given, refusing bodies over object_size_limit.
    std::expected<DownloadedObject, DownloadError> get_object(std::string_view bucket, std::string_view key,
        std::optional<std::string_view> etag);

private:
    struct State;
    explicit S3Client(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// An endpoint address set by the user: the Host header's value and a base path.
struct Endpoint {
    std::string authority; // host[:port]
    std::string base_path; // "" or "/base", no trailing "/"
};

// Fails with "{service} endpoint must be an https address" and "{service} endpoint address is
// invalid": requests carry credentials and tokens, never in the clear.
velmox::Result<Endpoint> parse_endpoint(std::string_view url, std::string_view service);

// The service's XML answers, read from their bytes. A listing or location fails with "could
// not read the S3 answer: {why}" when it is not XML or lacks its root element.
velmox::Result<std::vector<S3Bucket>> read_bucket_list(std::string_view body);
velmox::Result<ObjectListing> read_object_listing(std::string_view body);
// None when the service names no location (the original region).
velmox::Result<std::optional<std::string>> read_bucket_location(std::string_view body);

// The code and message of an error answer; empty when the body is no <Error> document.
struct ServiceError {
    std::string code;
    std::string message;
};
ServiceError read_service_error(std::string_view body);

// Whether the bucket may be a host label of the service's own domain: 3 to 63 lower-case
// letters, digits and hyphens, starting and ending with a letter or digit. Dotted names would
// not match the service's certificate, so they go path-style too.
bool is_dns_safe_bucket(std::string_view bucket);

// A timestamp of the service as RFC 3339 in UTC ending in "Z", fractional seconds to the
// microsecond without trailing zeros and only when not zero; none when it cannot be read.
std::optional<std::string> normalize_timestamp(std::string_view text);
// The same timestamps read to the second (also with the suffix "UTC"), for expirations.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text);

}
