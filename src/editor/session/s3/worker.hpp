#pragma once

#include "core/library/domain.hpp"
#include "core/worker/channel.hpp"
#include "editor/session/s3/client.hpp"
#include "editor/session/s3/config.hpp"
#include "editor/session/s3/objects.hpp"
#include "editor/session/s3/session_credentials.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The session's S3 work on one background thread, "velmox-s3": listing buckets, one page of a
// folder, and downloading one image normalised to PNG. Nothing is ever written to S3.
namespace velmox_editor::session::s3 {

// Requests that may wait, and replies that may stay unread, before the session is told
// busy or the worker waits.
inline constexpr std::size_t s3_channel_capacity = 8;
// The longer side of an imported image, larger ones are scaled down to it.
inline constexpr std::uint32_t import_max_dimension = 16384;

struct S3Request {
    struct ListBuckets {
        std::uint64_t request_id = 0;
    };
    struct ListObjects {
        std::uint64_t request_id = 0;
        std::string bucket;
        std::optional<std::string> region;
        std::string prefix;
        std::optional<std::string> continuation_token;
    };
    struct ImportObject {
        std::uint64_t request_id = 0;
        std::string bucket;
        std::optional<std::string> region;
        std::string key;
        std::optional<std::string> etag;
    };
    std::variant<ListBuckets, ListObjects, ImportObject> value;
};

struct S3ObjectPage {
    std::string region; // where the listing was made
    std::vector<std::string> prefixes;
    std::vector<S3ImageObject> objects;
    std::optional<std::string> next_continuation_token;
};

struct S3ImportedImage {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    velmox_core::library::domain::CaptureProvenance::S3 provenance;
};

struct S3JobResult {
    struct Buckets {
        std::uint64_t request_id = 0;
        std::expected<std::vector<S3Bucket>, std::string> buckets;
    };
    struct Objects {
        std::uint64_t request_id = 0;
        std::string bucket;
        std::string prefix;
        std::expected<S3ObjectPage, std::string> page;
    };
    struct Import {
        std::uint64_t request_id = 0;
        std::expected<S3ImportedImage, std::string> image;
    };
    std::variant<Buckets, Objects, Import> value;
};

// Where the worker reads the user's AWS settings; the process's environment and HOME
// unless a test says otherwise.
struct S3WorkerSettings {
    EnvironmentLookup environment;
    std::filesystem::path home;
    ClientTiming timing;
    CredentialTiming credentials;
};

S3WorkerSettings default_worker_settings();

// Runs one request to its reply, loading nothing: the worker's body, on its thread.
S3JobResult run_s3_request(S3Request const& request, AwsConfig const& config, ClientTiming const& timing);

// Main thread only, but for the thread it starts, which is never joined and ends once the
// worker is dropped and its current request is done.
class S3Worker {
public:
    // Starts the thread and waits for it to report that it runs. Fails with "could not start
    // S3 worker thread: {}" or "S3 worker stopped before its runtime started".
    static velmox::Result<S3Worker> create(S3WorkerSettings settings = default_worker_settings());

    // Queues the request without waiting. Fails with "S3 queue is busy" when
    // s3_channel_capacity requests wait, and "S3 worker stopped" when the thread is gone.
    velmox::Result<> request(S3Request request);

    // Every reply that has arrived, oldest first. Never waits.
    std::vector<S3JobResult> drain();

    // A request and when it was queued, which tells whether it waited through a renewal of
    // the credentials.
    struct Queued {
        S3Request request;
        std::chrono::steady_clock::time_point at;
    };

private:
    S3Worker(velmox_core::worker::Sender<Queued> requests, velmox_core::worker::Receiver<S3JobResult> replies);

    velmox_core::worker::Sender<Queued> m_requests;
    velmox_core::worker::Receiver<S3JobResult> m_replies;
};

}
