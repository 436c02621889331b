/*
 * Runs S3 requests one at a time on a background thread and answers each with a reply that holds
 * either a value or a message for the user. Two bounded channels carry requests in and replies
 * out. The loop loads the AWS settings at the first request, puts current credentials into them
 * before each one, and passes them to run_s3_request, which picks the job. Listing objects and
 * importing first settle the bucket's region and then use a client made for it.
 */
#include "editor/session/s3/worker.hpp"

#include "core/text/unicode.hpp"
#include "core/thumbnail/thumbnail.hpp"
#include "core/worker/thread.hpp"
#include "editor/session/s3/image_key.hpp"
#include "editor/session/s3/names.hpp"
#include "platform/log.hpp"

#include <cstdlib>
#include <fmt/core.h>

namespace velmox_editor::session::s3 {

using velmox_core::worker::Receiver;
using velmox_core::worker::Sender;

namespace {

// Failures here are text for the page rather than velmox errors, so each velmox error is turned
// into text where it occurs.
template<typename T>
using Outcome = std::expected<T, std::string>;

// Converts to an Outcome of any value type, so one helper serves all the jobs.
std::unexpected<std::string> refuse(std::string message)
{
    return std::unexpected(std::move(message));
}

// Passes on the failure's own message as it stands, whereas failed listings are reworded by
// describe_s3_error.
Outcome<S3Client> make_client(AwsConfig const& config, std::string region, ClientTiming const& timing)
{
    auto client = S3Client::create(config, std::move(region), timing);
    if (!client)
        return refuse(client.error().message);
    return std::move(*client);
}

// A region that comes with the request is normalised and used without asking the service, so "EU"
// becomes "eu-west-1" at no cost. Without one, a client for the configured region asks where the
// bucket is, which takes an extra call before the real work.
Outcome<std::string> resolve_bucket_region(std::string const& bucket, std::optional<std::string> const& region, AwsConfig const& config,
    ClientTiming const& timing)
{
    if (region && !velmox_core::text::trim_white_space(*region).empty())
        return normalize_bucket_region(*region);
    if (!validate_bucket(bucket))
        return refuse("S3 bucket name is invalid");
    auto client = make_client(config, config.region, timing);
    if (!client)
        return refuse(client.error());
    auto const location = client->bucket_location(bucket);
    if (!location)
        return refuse(describe_s3_error("resolve the S3 bucket region", location.error()));
    return normalize_bucket_region(*location);
}

// A client for the bucket's own region.
struct BucketClient {
    // Kept beside the client because the listing page and the import's provenance both report it.
    std::string region;
    S3Client client;
};

Outcome<BucketClient> bucket_client(std::string const& bucket, std::optional<std::string> const& region, AwsConfig const& config,
    ClientTiming const& timing)
{
    auto resolved = resolve_bucket_region(bucket, region, config, timing);
    if (!resolved)
        return refuse(resolved.error());
    // The region is copied into the client, not moved, as the result below still needs it.
    auto client = make_client(config, *resolved, timing);
    if (!client)
        return refuse(client.error());
    return BucketClient { std::move(*resolved), std::move(*client) };
}

Outcome<std::vector<S3Bucket>> list_buckets(AwsConfig const& config, ClientTiming const& timing)
{
    // No bucket is named here, so there is no region to look up and the configured one serves.
    auto client = make_client(config, config.region, timing);
    if (!client)
        return refuse(client.error());
    auto buckets = client->list_buckets();
    if (!buckets)
        return refuse(describe_s3_error("list S3 buckets", buckets.error()));
    return std::move(*buckets);
}

Outcome<S3ObjectPage> list_objects(S3Request::ListObjects const& request, AwsConfig const& config, ClientTiming const& timing)
{
    // Checked here as well, because a request that brings its own region returns from
    // resolve_bucket_region before the check there.
    if (!validate_bucket(request.bucket))
        return refuse("S3 bucket name is invalid");
    auto bucket = bucket_client(request.bucket, request.region, config, timing);
    if (!bucket)
        return refuse(bucket.error());
    auto listing = bucket->client.list_objects(request.bucket, request.prefix, request.continuation_token);
    if (!listing)
        return refuse(describe_s3_error("list S3 objects", listing.error()));

    S3ObjectPage page { std::move(bucket->region), {}, {}, std::move(listing->next_continuation_token) };
    for (auto& prefix : listing->common_prefixes) {
        if (!prefix.empty())
            page.prefixes.push_back(std::move(prefix));
    }
    // Keys are filtered after the service has cut the page, so a page may hold few images or none
    // and still carry a token for the next one.
    for (auto& object : listing->objects) {
        if (!is_supported_image_key(object.key))
            continue;
        // The name must be derived before the key is moved into the page's object.
        auto name = object_display_name(object.key);
        // A missing size, or one not above zero, is reported as 0. A negative number converted
        // directly would become a huge one.
        auto const size = object.size && *object.size > 0 ? std::uint64_t(*object.size) : 0;
        page.objects.push_back({ std::move(object.key), std::move(name), std::move(object.last_modified), std::move(object.etag), size });
    }
    return page;
}

Outcome<S3ImportedImage> import_s3_object(S3Request::ImportObject const& request, AwsConfig const& config, ClientTiming const& timing)
{
    if (!validate_bucket(request.bucket))
        return refuse("S3 bucket name is invalid");
    if (request.key.empty())
        return refuse("S3 object key is invalid");
    auto bucket = bucket_client(request.bucket, request.region, config, timing);
    if (!bucket)
        return refuse(bucket.error());
    std::optional<std::string_view> etag;
    // An empty etag counts as none. The view points into the request, which outlives the download.
    if (request.etag && !request.etag->empty())
        etag = *request.etag;
    auto object = bucket->client.get_object(request.bucket, request.key, etag);
    if (!object) {
        // The two size failures have their own text, since neither credentials nor permissions
        // would explain them. Only a failed request goes on to describe_s3_error.
        switch (object.error().kind) {
        case DownloadFailure::TooLarge:
            // The shift divides by 1,048,576 to turn bytes into whole MiB: 52,428,800 would read
            // as 50.
            return refuse(fmt::format("S3 object exceeds the {} MiB import limit", object_size_limit >> 20));
        case DownloadFailure::InvalidSize:
            return refuse("S3 returned an invalid object size");
        case DownloadFailure::Request:
            break;
        }
        return refuse(describe_s3_error("download the S3 object", object.error().error));
    }
    // Only a view of the body's storage, so the body must stay untouched until decoding is done.
    auto const bytes = std::span(reinterpret_cast<std::uint8_t const*>(object->body.data()), object->body.size());
    auto normalized = velmox_core::thumbnail::generate_still_bytes(bytes, import_max_dimension);
    // The download is not needed once decoded; the PNG may be nearly as large.
    std::string().swap(object->body);
    if (!normalized)
        return refuse("could not normalize the downloaded image with ImageIO");
    // The provenance records the region that was used, since the request's own may be missing or
    // an old name.
    return S3ImportedImage { std::move(normalized->png), normalized->width, normalized->height,
        { request.bucket, request.key, std::move(bucket->region), std::move(object->version_id), std::move(object->etag) } };
}

}

// Jobs return their failures as values, so each request gives one reply under its own id. A
// listing's bucket and prefix are copied beside the outcome, which keeps them available when the
// listing failed.
S3JobResult run_s3_request(S3Request const& request, AwsConfig const& config, ClientTiming const& timing)
{
    if (auto const* buckets = std::get_if<S3Request::ListBuckets>(&request.value))
        return { S3JobResult::Buckets { buckets->request_id, list_buckets(config, timing) } };
    if (auto const* objects = std::get_if<S3Request::ListObjects>(&request.value))
        return { S3JobResult::Objects { objects->request_id, objects->bucket, objects->prefix, list_objects(*objects, config, timing) } };
    auto const& import = std::get<S3Request::ImportObject>(request.value);
    return { S3JobResult::Import { import.request_id, import_s3_object(import, config, timing) } };
}

S3WorkerSettings default_worker_settings()
{
    auto const* home = std::getenv("HOME");
    // HOME counts only as an absolute path. When it is unset, empty or relative the path stays
    // empty; an empty string fails the test because its first character is the terminator.
    return { process_environment(), home && *home == '/' ? std::filesystem::path(home) : std::filesystem::path(), {} };
}

// Ends when no more requests can come or when nobody is left to take replies. With
// s3_channel_capacity replies unread, sending waits, so the next request starts only after the
// session has drained some.
static void run(Receiver<S3Worker::Queued> requests, Sender<S3JobResult> replies, S3WorkerSettings const& settings)
{
    std::optional<AwsConfig> config;
    std::optional<SessionCredentials> credentials;
    while (auto queued = requests.receive()) {
        // Read on first use and kept: a change of the AWS files counts from the next session.
        // Only temporary credentials are made again, when they run out.
        if (!config) {
            config = load_aws_config(settings.environment, settings.home, settings.credentials.now);
            // Built after loading has ended, which sets the time of the last attempt. Requests
            // queued while the files were being read therefore take the loaded result, even a
            // failure, without a second attempt.
            credentials.emplace(config->credentials, config->source, settings.credentials);
        }
        // The jobs see credentials only through the config, so the result is stored there each
        // time. A failure is stored too and does not end the loop.
        config->credentials = credentials->for_request(queued->at);
        auto reply = run_s3_request(queued->request, *config, settings.timing);
        // Frees the request before sending, which may wait. The reply holds its own copies of what
        // it needs.
        queued.reset();
        if (replies.send(std::move(reply)) == velmox_core::worker::Send::Closed)
            return;
    }
}

S3Worker::S3Worker(Sender<Queued> requests, Receiver<S3JobResult> replies)
    : m_requests(std::move(requests))
    , m_replies(std::move(replies))
{
}

velmox::Result<S3Worker> S3Worker::create(S3WorkerSettings settings)
{
    auto [request_sender, request_receiver] = velmox_core::worker::bounded_channel<Queued>(s3_channel_capacity);
    auto [reply_sender, reply_receiver] = velmox_core::worker::bounded_channel<S3JobResult>(s3_channel_capacity);
    // Room for one value, so the thread's single report does not have to wait for the reader.
    auto [start_sender, start_receiver] = velmox_core::worker::bounded_channel<bool>(1);
    // The thread takes its channel ends and the settings by move, so it refers to no local of this
    // call after the return. The lambda is mutable because it moves the ends on into run.
    auto started = velmox_core::worker::start_detached({ "velmox-s3", "vx-s3" },
        [requests = std::move(request_receiver), replies = std::move(reply_sender), start = std::move(start_sender),
            settings = std::move(settings)]() mutable {
            (void)start.send(true);
            run(std::move(requests), std::move(replies), settings);
        });
    if (!started)
        return velmox::fail(fmt::format("could not start S3 worker thread: {}", started.error().full()));
    // Waits for the report, and gives nothing if the thread let go of its sender without making
    // one.
    if (!start_receiver.receive())
        return velmox::fail("S3 worker stopped before its runtime started");
    return S3Worker(std::move(request_sender), std::move(reply_receiver));
}

velmox::Result<> S3Worker::request(S3Request request)
{
    // The time is taken on the caller's side, before any waiting, and from the same steady clock
    // that SessionCredentials uses for its last attempt; the two could not be compared otherwise.
    switch (m_requests.try_send({ std::move(request), std::chrono::steady_clock::now() })) {
    case velmox_core::worker::TrySend::Sent:
        return {};
    case velmox_core::worker::TrySend::Full:
        return velmox::fail("S3 queue is busy");
    case velmox_core::worker::TrySend::Closed:
        return velmox::fail("S3 worker stopped");
    }
    return {};
}

std::vector<S3JobResult> S3Worker::drain()
{
    return m_replies.drain();
}

}
