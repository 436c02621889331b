#pragma once

#include "editor/session/workers/compression_worker.hpp"
#include "editor/session/workers/thumbnail_workers.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmox_core::library {
class Library;
namespace domain {
struct Thumbnail;
}
}

// The gallery's thumbnails and the PNG size estimates, as the arguments of the `thumbnail` and
// `compressionEstimate` events that answer them. Main thread (the library's thread).
namespace velmox_editor::session::media {

// The thumbnail command: the arguments of `thumbnail` when the library has the thumbnail
// already, nothing when a job was queued (its answer comes through finish_thumbnail). Fails with
// "capture no longer exists", the library's error or the worker pool's; the caller answers
// each with thumbnail_error_arguments.
velmox::Result<std::optional<std::string>> request_thumbnail(velmox_core::library::Library& library,
    workers::ThumbnailWorkers& workers, std::string_view id);

// A finished job: stores the thumbnail and gives `thumbnail` [id, data URL, null], or
// [id, null, error] when the job or the storing failed; nothing when the capture has been
// deleted meanwhile.
std::optional<std::string> finish_thumbnail(velmox_core::library::Library& library, workers::ThumbnailJobResult result);

// `thumbnail` [id, data URL of the stored file, null]. Fails with "invalid library-relative
// path {}" for a stored path that could leave the library (it is never read) and with
// "could not read cached thumbnail {path}: {cause}".
velmox::Result<std::string> cached_thumbnail_arguments(velmox_core::library::Library const& library, std::string_view id,
    velmox_core::library::domain::Thumbnail const& thumbnail);

// `thumbnail` [id, null, error], with the warning "could not prepare gallery thumbnail: {}"
// logged.
std::string thumbnail_error_arguments(std::string_view id, std::string_view error);

// `compressionEstimate` [request id, bytes before, bytes after, null], or [request id, 0, 0,
// error] for a failed estimate.
std::string compression_estimate_arguments(workers::CompressionJobResult const& result);
std::string compression_estimate_error_arguments(std::uint64_t request_id, std::string_view error);

}
