/*
 * Makes thumbnails on two detached threads and hands the outcomes back to the thread that asked.
 * request() notes the capture id in m_in_flight and offers the job to a bounded queue. run() takes
 * it on a worker, calls the make function and sends a ThumbnailJobResult. drain() collects those
 * results and clears their ids, and until then a repeated request for the same capture does
 * nothing. The id set stays with the caller and needs no lock; the threads share the job receiver,
 * the make function and the stop flag.
 */
#include "editor/session/workers/thumbnail_workers.hpp"

#include "core/worker/thread.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace velmox_editor::session::workers {

using velmox_core::thumbnail::GeneratedThumbnail;
using velmox_core::worker::Receiver;
using velmox_core::worker::Sender;

static constexpr char const* log_target = "velmox_editor::session::workers";
static constexpr int thread_count = 2;

velmox::Result<GeneratedThumbnail> make_thumbnail(ThumbnailJob const& job)
{
    if (job.is_video)
        return velmox_core::thumbnail::generate_video(job.path, thumbnail_size);
    return velmox_core::thumbnail::generate_still(job.path, thumbnail_size);
}

namespace {

// What both threads share. One thread waits on the queue while holding the lock and the other
// waits for the lock, so a job goes to whichever thread is free first.
struct SharedQueue {
    explicit SharedQueue(Receiver<ThumbnailJob> jobs)
        : jobs(std::move(jobs))
    {
    }
    std::mutex mutex;
    // Guarded by mutex.
    Receiver<ThumbnailJob> jobs;
};

}

// Decoded pixels live only here: each job's buffers are gone before the next one.
static ThumbnailJobResult thumbnail_of(ThumbnailJob const& job, MakeThumbnail const& make)
{
    ThumbnailJobResult result { job.capture_id, {} };
    auto thumbnail = make(job);
    // A failure travels as an ordinary result, so drain() clears its id too and the capture can be
    // asked for again.
    if (thumbnail)
        result.thumbnail = std::move(*thumbnail);
    else
        result.thumbnail = std::unexpected(thumbnail.error().full());
    return result;
}

static void run(std::shared_ptr<SharedQueue> queue, Sender<ThumbnailJobResult> results, velmox_core::video::CancelFlag stop,
    std::shared_ptr<MakeThumbnail const> make)
{
    while (!stop->load()) {
        std::optional<ThumbnailJob> job;
        {
            // The lock ends with this block, before the decoding. Held any longer, it would keep
            // the other thread from taking a job meanwhile.
            std::lock_guard lock(queue->mutex);
            job = queue->jobs.receive();
        }
        // The flag is read again because it may have been set during the wait; a job received
        // after that is dropped undecoded.
        if (!job || stop->load())
            return;
        auto result = thumbnail_of(*job, *make);
        job.reset();
        if (results.send(std::move(result)) == velmox_core::worker::Send::Closed)
            return;
    }
}

ThumbnailWorkers::ThumbnailWorkers(MakeThumbnail make)
    : ThumbnailWorkers(std::move(make), velmox_core::worker::bounded_channel<ThumbnailJob>(thumbnail_queue_capacity),
        velmox_core::worker::unbounded_channel<ThumbnailJobResult>())
{
}

// Takes whole channels so that their ends can be split: the job sender and result receiver stay
// here, the opposite ends go to the threads.
ThumbnailWorkers::ThumbnailWorkers(MakeThumbnail make, velmox_core::worker::Channel<ThumbnailJob> jobs,
    velmox_core::worker::Channel<ThumbnailJobResult> results)
    : m_jobs(std::move(jobs.first))
    , m_results(std::move(results.second))
    , m_stop(velmox_core::video::fresh_cancel_flag())
{
    // Once this returns the threads hold the only shares of the queue, so with no thread
    // running the queue is closed and requests say so.
    auto queue = std::make_shared<SharedQueue>(std::move(jobs.second));
    // Both threads call through this one object, so anything make captures is shared between them.
    auto shared_make = std::make_shared<MakeThumbnail const>(std::move(make));
    for (int index = 0; index < thread_count; ++index) {
        auto started = velmox_core::worker::start_detached(
            { fmt::format("velmox-thumbnail-{}", index), fmt::format("vx-thumb-{}", index) },
            [queue, sender = results.first, stop = m_stop, shared_make]() mutable {
                run(std::move(queue), std::move(sender), std::move(stop), std::move(shared_make));
            });
        if (!started)
            velmox::log::error(log_target, "could not start thumbnail worker: {}", started.error().full());
    }
}

ThumbnailWorkers::~ThumbnailWorkers()
{
    // The move constructor is defaulted, so the flag may have gone to another pool.
    if (m_stop)
        m_stop->store(true);
}

velmox::Result<> ThumbnailWorkers::request(ThumbnailJob job)
{
    if (m_in_flight.contains(job.capture_id))
        return {};
    // Inserted before sending, since try_send() is given the job and its id by move. The iterator
    // lets a refused job be undone; an id left behind would make later requests succeed with
    // nothing queued.
    auto const [position, inserted] = m_in_flight.insert(job.capture_id);
    switch (m_jobs.try_send(std::move(job))) {
    case velmox_core::worker::TrySend::Sent:
        return {};
    case velmox_core::worker::TrySend::Full:
        m_in_flight.erase(position);
        return velmox::fail("thumbnail queue is busy");
    case velmox_core::worker::TrySend::Closed:
        m_in_flight.erase(position);
        return velmox::fail("thumbnail worker pool stopped");
    }
    return {};
}

std::vector<ThumbnailJobResult> ThumbnailWorkers::drain()
{
    auto drained = m_results.drain();
    for (auto const& result : drained)
        m_in_flight.erase(result.capture_id);
    return drained;
}

}
