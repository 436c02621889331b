/*
 * Sends signed GET requests to S3 or to a configured endpoint and turns the XML answers into plain
 * structs. Each public call picks a Target, passes it through State::send, which signs, sends and
 * retries, and then hands the body to one of the read functions, which need no client and work on
 * bytes alone. Listings go through an agent with a small body limit and downloads through one with
 * a larger limit. Missing credentials do not stop a client from being created; they fail each
 * request instead. Timestamps from the service share one parser with the expiry times read
 * elsewhere.
 */
#include "editor/session/s3/client.hpp"

#include "editor/session/s3/names.hpp"
#include "core/config/url.hpp"
#include "core/text/unicode.hpp"
#include "platform/http/http_client.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fmt/core.h>
#include <pugixml.hpp>
#include <thread>

namespace velmox_editor::session::s3 {

namespace http = velmox::platform::http;

namespace {

// Requests here are all GETs without a body, so one constant serves both as the payload hash that
// is signed and as the x-amz-content-sha256 header. The two have to agree for the signature to
// hold.
constexpr char const* empty_payload_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Where a request goes: the Host header's value and the decoded path.
struct Target {
    std::string host;
    std::string path;
};

}

velmox::Result<Endpoint> parse_endpoint(std::string_view url, std::string_view service)
{
    if (!url.starts_with("https://"))
        return velmox::fail(fmt::format("{} endpoint must be an https address", service));
    url.remove_prefix(8);
    auto const slash = url.find('/');
    Endpoint endpoint { std::string(url.substr(0, slash)), "" };
    if (slash != std::string_view::npos)
        endpoint.base_path = std::string(url.substr(slash));
    while (endpoint.base_path.ends_with('/'))
        endpoint.base_path.pop_back();
    if (endpoint.authority.empty() || endpoint.authority.find_first_of("@?# ") != std::string::npos
        || endpoint.base_path.find_first_of("?#") != std::string::npos)
        return velmox::fail(fmt::format("{} endpoint address is invalid", service));
    return endpoint;
}

namespace {

// The service writes keys form-encoded: "+" for a space, "%2B" for a plus.
std::string form_decode(std::string text)
{
    // The plus signs go first: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". In the other order
    // the decoded plus would turn into a space as well.
    std::ranges::replace(text, '+', ' ');
    return velmox_core::config::percent_decode(text);
}

// None means the element is absent; an element without text gives an empty string. A null node has
// only null children in pugixml, so a missing parent also gives none and needs no check by the
// caller.
std::optional<std::string> child_text(pugi::xml_node node, char const* name)
{
    auto const child = node.child(name);
    if (!child)
        return std::nullopt;
    return std::string(child.text().get());
}

// State::send consults this only for statuses 400 and 403, which otherwise mean a request that
// would fail again. A code missing from this list is returned to the caller without a retry.
bool is_throttling(std::string_view code)
{
    return code == "Throttling" || code == "ThrottlingException" || code == "SlowDown" || code == "RequestLimitExceeded"
        || code == "TooManyRequestsException" || code == "RequestThrottled";
}

ServiceError service_error(http::Response const& response)
{
    return read_service_error(response.body);
}

velmox::Error answer_error(std::uint16_t status, ServiceError const& error)
{
    // A body that is no error document leaves the code empty, and the status is then all there is
    // to report.
    if (error.code.empty())
        return { fmt::format("S3 answered with status {}", status), {} };
    return { fmt::format("S3 answered with status {}: {}: {}", status, error.code, error.message), {} };
}

velmox::Result<pugi::xml_document> parse_answer(std::string_view body, char const* root)
{
    pugi::xml_document document;
    auto const parsed = document.load_buffer(body.data(), body.size());
    if (!parsed)
        return velmox::fail(fmt::format("could not read the S3 answer: {}", parsed.description()));
    // Well-formed XML of another kind, such as an error document, is refused here. Without this
    // check the readers would find no children in it and report an empty listing.
    if (!document.child(root))
        return velmox::fail(fmt::format("could not read the S3 answer: it has no {}", root));
    // pugixml nodes are handles into their document, so callers keep the returned document alive
    // for as long as they walk it.
    return document;
}

}

// Never fails: an unreadable body gives two empty strings. An empty code is not a throttling code,
// so a 400 or 403 with such a body is not retried.
ServiceError read_service_error(std::string_view body)
{
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size()))
        return {};
    auto const error = document.child("Error");
    return { child_text(error, "Code").value_or(""), child_text(error, "Message").value_or("") };
}

velmox::Result<std::vector<S3Bucket>> read_bucket_list(std::string_view body)
{
    auto const document = TRY(parse_answer(body, "ListAllMyBucketsResult"));
    std::vector<S3Bucket> buckets;
    for (auto const bucket : document.child("ListAllMyBucketsResult").child("Buckets").children("Bucket")) {
        auto name = child_text(bucket, "Name");
        // White space is trimmed only for this test; a bucket that passes keeps its name exactly
        // as the service wrote it.
        if (!name || velmox_core::text::trim_white_space(*name).empty())
            continue;
        auto const created = child_text(bucket, "CreationDate");
        // A missing or unreadable creation date leaves that field empty and does not drop the
        // bucket.
        buckets.push_back({ std::move(*name), std::nullopt, created ? normalize_timestamp(*created) : std::nullopt });
    }
    return buckets;
}

velmox::Result<ObjectListing> read_object_listing(std::string_view body)
{
    auto const document = TRY(parse_answer(body, "ListBucketResult"));
    auto const result = document.child("ListBucketResult");
    // Keys come encoded only when the service says so.
    bool const encoded = child_text(result, "EncodingType") == "url";
    // Applied to prefixes and keys alike. Decoding a listing that is not marked as encoded would
    // damage keys that really contain "+" or "%".
    auto const decoded = [&](std::string text) { return encoded ? form_decode(std::move(text)) : text; };

    ObjectListing listing;
    // The service repeats the CommonPrefixes element, so the outer loop collects across all of
    // them and the inner one takes each Prefix inside.
    for (auto const prefixes : result.children("CommonPrefixes")) {
        for (auto const entry : prefixes.children("Prefix"))
            listing.common_prefixes.push_back(decoded(entry.text().get()));
    }
    for (auto const contents : result.children("Contents")) {
        auto key = child_text(contents, "Key");
        // An entry without a key names nothing that could be fetched and is left out; the other
        // fields may be absent without losing the object.
        if (!key)
            continue;
        ListedObject object { decoded(std::move(*key)), std::nullopt, child_text(contents, "ETag"), std::nullopt };
        if (auto const modified = child_text(contents, "LastModified"))
            object.last_modified = normalize_timestamp(*modified);
        if (auto const size = child_text(contents, "Size")) {
            std::int64_t value = 0;
            auto const [end, error] = std::from_chars(size->data(), size->data() + size->size(), value);
            // The number has to fill the whole text: "12x" stops early and an empty text is an
            // error, so both leave the size absent, as does a value beyond 64 bits. "-5" parses
            // and is passed on as it is.
            if (error == std::errc {} && end == size->data() + size->size())
                object.size = value;
        }
        listing.objects.push_back(std::move(object));
    }
    // Taken as written, without decoded(), because list_objects sends it back unchanged to get the
    // next page. None marks the last page.
    listing.next_continuation_token = child_text(result, "NextContinuationToken");
    return listing;
}

velmox::Result<std::optional<std::string>> read_bucket_location(std::string_view body)
{
    auto const document = TRY(parse_answer(body, "LocationConstraint"));
    std::string location = document.child("LocationConstraint").text().get();
    // An empty LocationConstraint element is a valid answer, and is kept apart from a failure by
    // an empty optional inside a successful result.
    if (location.empty())
        return std::optional<std::string> {};
    return std::optional<std::string>(std::move(location));
}

bool is_dns_safe_bucket(std::string_view bucket)
{
    auto const alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The length test comes first, so front() and back() are never called on an empty name.
    if (bucket.size() < 3 || bucket.size() > 63 || !alphanumeric(bucket.front()) || !alphanumeric(bucket.back()))
        return false;
    return std::ranges::all_of(bucket, [&](char c) { return alphanumeric(c) || c == '-'; });
}

namespace {

// A timestamp's whole seconds since the epoch and its fraction's digits (at most six).
struct Timestamp {
    std::time_t seconds = 0;
    std::string fraction;
};

// The number written by text[at, at + count), when those are all decimal digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count)
{
    // Running past the end gives none instead of a shorter number. parse_rfc3339 relies on this to
    // prove how long its text is.
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (char const c : text.substr(at, count)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// RFC 3339, and the "UTC" suffix that some AWS tools write in their caches instead of "Z".
std::optional<Timestamp> parse_rfc3339(std::string_view text)
{
    // Fields are read at fixed columns: "2024-05-01T01:30:00" has its month at 5 and its seconds
    // at 17. That the seconds were read proves at least 19 characters, which is why the condition
    // below tests the numbers before it indexes the separators, and why substr(19) cannot throw.
    auto const year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto const hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' || text[10] != 'T'
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto rest = text.substr(19);
    std::string fraction;
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            // Digits after the sixth are consumed but dropped, without rounding: ".1234567" keeps
            // "123456". They must still be removed so that `rest` holds only the zone.
            if (fraction.size() < 6)
                fraction += rest.front();
            rest.remove_prefix(1);
        }
    }
    long offset = 0;
    if (rest == "Z" || rest == "z" || rest == "UTC") {
        offset = 0;
    } else if (auto const hours = digits(rest, 1, 2), minutes = digits(rest, 4, 2);
               rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && hours && minutes) {
        // The offset is what local time is ahead of UTC, so it is subtracted at the end.
        // "2024-05-01T01:30:00+02:00" has the offset 7200 and becomes 23:30 UTC on April 30.
        offset = (rest[0] == '-' ? -1 : 1) * (*hours * 3600L + *minutes * 60L);
    } else {
        return std::nullopt;
    }
    std::tm parts {};
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
    return Timestamp { timegm(&parts) - offset, std::move(fraction) };
}

}

std::optional<std::string> normalize_timestamp(std::string_view text)
{
    auto parsed = parse_rfc3339(text);
    if (!parsed)
        return std::nullopt;
    std::tm utc {};
    gmtime_r(&parsed->seconds, &utc);
    // An offset can carry the first or last day of the four-digit years out of them.
    if (utc.tm_year < -1900 || utc.tm_year > 9999 - 1900)
        return std::nullopt;
    auto const whole = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
        utc.tm_min, utc.tm_sec);
    auto& fraction = parsed->fraction;
    // "250000" becomes "25", and a fraction of zeros vanishes altogether, so equal times give
    // equal text however many digits the service wrote.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return fraction.empty() ? fmt::format("{}Z", whole) : fmt::format("{}.{}Z", whole, fraction);
}

std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text)
{
    auto const parsed = parse_rfc3339(text);
    if (!parsed)
        return std::nullopt;
    // The clock counts nanoseconds and ends in 2262; an expiry after that (a cache's
    // "9999-12-31") is read as the clock's last second rather than overflowing it.
    using Clock = std::chrono::system_clock;
    // The limit is in whole seconds, cut down from the clock's largest duration, so converting a
    // clamped value back to the clock's unit cannot overflow at either end. The fraction is
    // ignored here.
    auto const limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    return Clock::time_point(std::chrono::seconds(std::clamp<std::int64_t>(parsed->seconds, -limit, limit)));
}

// Everything a client holds, kept on the heap so that S3Client can be moved cheaply. There are two
// agents because the body limit is fixed when an agent is created.
struct S3Client::State {
    AwsConfig config;
    std::string region;
    std::optional<Endpoint> endpoint;
    ClientTiming timing;
    http::Agent listing_agent;
    http::Agent object_agent;

    // Gives the host and path for a service, bucket or object request; an empty bucket stands for
    // the service itself. With a custom endpoint the style is path-style whatever the name: base
    // "/base", bucket "b" and key "k" give "/base/b/k". On AWS in us-east-1 the bucket "my-data"
    // gives the host "my-data.s3.us-east-1.amazonaws.com" and the path "/k", while "my.data" stays
    // in the path as "/my.data/k".
    Target target(std::string_view bucket, std::optional<std::string_view> key) const
    {
        auto const object_path = key ? fmt::format("/{}", *key) : std::string();
        if (endpoint)
            return { endpoint->authority, fmt::format("{}/{}{}", endpoint->base_path, bucket, object_path) };
        auto const service_host = fmt::format("s3.{}.amazonaws.com", region);
        if (bucket.empty())
            return { service_host, "/" };
        if (is_dns_safe_bucket(bucket))
            return { fmt::format("{}.{}", bucket, service_host), key ? object_path : "/" };
        return { service_host, fmt::format("/{}{}", bucket, object_path) };
    }

    // Signs and sends the request, retrying 5xx and throttling answers. Gives every answer
    // that is not retried, whatever its status.
    velmox::Result<http::Response> send(http::Agent& agent, Target const& target, QueryParameters const& query,
        std::vector<std::pair<std::string, std::string>> const& extra_headers)
    {
        // Copied, not moved: the same failure answers every later request too.
        if (!config.credentials)
            return velmox::fail(config.credentials.error());
        auto const& credentials = *config.credentials;
        // The URL carries the encoded path, while authorization() below is given the decoded one.
        // Both come from the same Target and query, and have to stay so, or the service would
        // compute another signature.
        auto url = fmt::format("https://{}{}", target.host, uri_encode(target.path, true));
        if (auto const query_text = canonical_query(query); !query_text.empty())
            url += "?" + query_text;
        for (unsigned attempt = 1;; ++attempt) {
            // Taken anew for each attempt, since the date is part of what is signed and the
            // service refuses a date that is too old. That is also why signing happens inside the
            // loop.
            auto const date = amz_date_now();
            std::vector<std::pair<std::string, std::string>> headers { { "Host", target.host }, { "x-amz-date", date },
                { "x-amz-content-sha256", empty_payload_hash } };
            // The token and the extra headers have to be in the list before the signature is made,
            // because the same list is signed and sent.
            if (credentials.session_token)
                headers.emplace_back("x-amz-security-token", *credentials.session_token);
            headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
            auto const signature = authorization({ "GET", target.path, query, headers, empty_payload_hash }, credentials, region, date);

            http::Request request { http::Method::Get, url, {}, std::nullopt };
            for (auto const& [name, value] : headers)
                request.headers.push_back({ name, value });
            // Added only to the request, after signing: the signature cannot cover itself.
            request.headers.push_back({ "Authorization", signature });
            // A failure to get any answer returns at once; only answers are retried.
            auto response = TRY_CONTEXT(agent.send(request), "could not reach S3");
            // The body is parsed for an error code only on 400 and 403, where the status alone
            // does not tell throttling from a refusal.
            bool const retryable = response.status >= 500 || response.status == 429
                || (response.status == 400 || response.status == 403 ? is_throttling(service_error(response).code) : false);
            if (!retryable || attempt >= max_attempts)
                return response;
            // Blocks the calling thread. With the default delay of 200 ms the waits are 200 ms and
            // 400 ms, and the third answer is returned whatever it is.
            std::this_thread::sleep_for(timing.first_retry_delay * (1 << (attempt - 1)));
        }
    }

    // For the calls that read XML: an answer that is too large or not 2xx becomes an error here,
    // so the readers only see bodies of successful answers.
    velmox::Result<http::Response> send_expecting_success(Target const& target, QueryParameters const& query)
    {
        auto response = TRY(send(listing_agent, target, query, {}));
        if (response.over_limit)
            return velmox::fail(fmt::format("S3 answer exceeds the {} MiB listing limit", listing_size_limit >> 20));
        if (response.status < 200 || response.status >= 300)
            return velmox::fail(answer_error(response.status, service_error(response)));
        return response;
    }
};

S3Client::S3Client(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it. A
// client that was moved from has no State, and may only be assigned to or destroyed.
S3Client::~S3Client() = default;
S3Client::S3Client(S3Client&&) noexcept = default;
S3Client& S3Client::operator=(S3Client&&) noexcept = default;

// The region is checked first because it becomes part of the host name. The credentials in
// `config` are not looked at, so a client can be created with failed ones and reports them on its
// first request.
velmox::Result<S3Client> S3Client::create(AwsConfig const& config, std::string region, ClientTiming timing)
{
    TRY(validate_region(region));
    std::optional<Endpoint> endpoint;
    if (config.endpoint_url)
        endpoint = TRY(parse_endpoint(*config.endpoint_url, "S3"));
    // The agents differ only in their body limit. A signature covers the Host header, so it would
    // not hold at another host that a redirect names.
    auto const options = [&](std::size_t limit) {
        http::AgentOptions options;
        options.user_agent = "Velmox";
        options.redirects = http::Redirects::Refuse;
        options.max_body_bytes = limit;
        options.connect_timeout = timing.connect_timeout;
        options.speed_floor = http::AgentOptions::SpeedFloor { 1024, timing.stall_time };
        return options;
    };
    auto listing_agent = TRY(http::Agent::create(options(listing_size_limit)));
    auto object_agent = TRY(http::Agent::create(options(object_size_limit)));
    return S3Client(std::make_unique<State>(
        State { config, std::move(region), std::move(endpoint), timing, std::move(listing_agent), std::move(object_agent) }));
}

velmox::Result<std::vector<S3Bucket>> S3Client::list_buckets()
{
    // The empty bucket makes target() address the service itself.
    auto const response = TRY(m_state->send_expecting_success(m_state->target("", std::nullopt), {}));
    return read_bucket_list(response.body);
}

velmox::Result<ObjectListing> S3Client::list_objects(std::string_view bucket, std::string_view prefix,
    std::optional<std::string_view> continuation_token)
{
    // Asking for URL encoding lets keys with characters that XML cannot hold arrive intact;
    // read_object_listing undoes it. To read a whole prefix, call again with the same arguments
    // and the returned token until there is none.
    QueryParameters query { { "list-type", "2" }, { "delimiter", "/" }, { "encoding-type", "url" }, { "prefix", std::string(prefix) } };
    if (continuation_token)
        query.emplace_back("continuation-token", std::string(*continuation_token));
    auto const response = TRY(m_state->send_expecting_success(m_state->target(bucket, std::nullopt), query));
    return read_object_listing(response.body);
}

velmox::Result<std::optional<std::string>> S3Client::bucket_location(std::string_view bucket)
{
    auto const response = TRY(m_state->send_expecting_success(m_state->target(bucket, std::nullopt), { { "location", "" } }));
    return read_bucket_location(response.body);
}

// Uses State::send directly, not send_expecting_success, because it needs the agent with the
// larger limit and must tell the caller which kind of failure occurred.
std::expected<DownloadedObject, DownloadError> S3Client::get_object(std::string_view bucket, std::string_view key,
    std::optional<std::string_view> etag)
{
    auto const failure = [](DownloadFailure kind, velmox::Error error) { return std::unexpected(DownloadError { kind, std::move(error) }); };
    std::vector<std::pair<std::string, std::string>> headers;
    if (etag)
        headers.emplace_back("If-Match", std::string(*etag));
    // If the object no longer matches the given ETag, the service answers 412, which comes out
    // below as a Request failure with that status.
    auto response = m_state->send(m_state->object_agent, m_state->target(bucket, key), {}, headers);
    if (!response)
        return failure(DownloadFailure::Request, std::move(response.error()));
    // Tested before the status, so an oversized body is TooLarge even on an error answer.
    if (response->over_limit)
        return failure(DownloadFailure::TooLarge, { "S3 object is too large", {} });
    if (response->status < 200 || response->status >= 300)
        return failure(DownloadFailure::Request, answer_error(response->status, service_error(*response)));
    if (auto const length = response->header("Content-Length"); length && length->starts_with('-'))
        return failure(DownloadFailure::InvalidSize, { "S3 stated a negative length", {} });
    DownloadedObject object;
    object.body = std::move(response->body);
    if (auto const version = response->header("x-amz-version-id"))
        object.version_id = std::string(*version);
    if (auto const tag = response->header("ETag"))
        object.etag = std::string(*tag);
    return object;
}

}
