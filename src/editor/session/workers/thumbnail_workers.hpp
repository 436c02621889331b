#pragma once

#include "core/thumbnail/thumbnail.hpp"
#include "core/video/native.hpp"
#include "core/worker/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

// The gallery's thumbnails, made on two threads that share one queue so that decoding a
// large capture never holds up the editor's loop. The loop queues jobs for the thumbnail
// command and drains the results on every turn.
namespace velmox_editor::session::workers {

struct ThumbnailJob {
    std::string capture_id;
    // Absolute.
    std::filesystem::path path;
    bool is_video = false;
};

struct ThumbnailJobResult {
    std::string capture_id;
    // The thumbnail, or the text of the failure that kept it from being made.
    std::expected<velmox_core::thumbnail::GeneratedThumbnail, std::string> thumbnail;
};

// The longer side of every thumbnail, at most.
inline constexpr std::uint32_t thumbnail_size = 480;
// Jobs that may wait for a thread; one more is refused as busy.
inline constexpr std::size_t thumbnail_queue_capacity = 32;

// Makes one job's thumbnail; called on the worker threads, both at once.
using MakeThumbnail = std::function<velmox::Result<velmox_core::thumbnail::GeneratedThumbnail>(ThumbnailJob const&)>;

// A still through the imaging module, a recording through the video module (its frame one
// second in), each no larger than thumbnail_size.
velmox::Result<velmox_core::thumbnail::GeneratedThumbnail> make_thumbnail(ThumbnailJob const& job);

// Main thread only, but for the threads it starts, which are never joined: they own their
// share of the queue and end once the pool is dropped.
class ThumbnailWorkers {
public:
    // Starts the threads "velmox-thumbnail-0" and "velmox-thumbnail-1"; a thread that cannot
    // be started is left out, and with none left every request fails as stopped.
    explicit ThumbnailWorkers(MakeThumbnail make = make_thumbnail);
    ThumbnailWorkers(ThumbnailWorkers&&) noexcept = default;
    ThumbnailWorkers& operator=(ThumbnailWorkers&&) = delete;
    // Tells the threads to stop, then closes the job queue and the results.
    ~ThumbnailWorkers();

    // Queues the job without waiting, or does nothing when that capture's thumbnail is already
    // on the way. Fails with "thumbnail queue is busy" when thumbnail_queue_capacity jobs are
    // waiting and with "thumbnail worker pool stopped" when no thread is left.
    velmox::Result<> request(ThumbnailJob job);

    // Every result that has arrived, in arrival order; each capture may be asked for again
    // from now on. Never waits.
    std::vector<ThumbnailJobResult> drain();

private:
    ThumbnailWorkers(MakeThumbnail, velmox_core::worker::Channel<ThumbnailJob> jobs,
        velmox_core::worker::Channel<ThumbnailJobResult> results);

    velmox_core::worker::Sender<ThumbnailJob> m_jobs;
    velmox_core::worker::Receiver<ThumbnailJobResult> m_results;
    // Captures with a job queued or running, or a result not yet drained.
    std::unordered_set<std::string> m_in_flight;
    velmox_core::video::CancelFlag m_stop;
};

}
