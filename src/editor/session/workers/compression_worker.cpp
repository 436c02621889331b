/*
 * Measures how small PNGs get when optimised, on one detached thread. request() puts a job on the
 * bounded queue, run() takes the jobs one by one, estimate() compresses each and keeps only the
 * length or the error text, and drain() collects the answers. The two threads share nothing but
 * the two channels, so dropping the worker ends the thread at its next receive or send.
 */
#include "editor/session/workers/compression_worker.hpp"

#include "core/encode/compress_png.hpp"
#include "core/worker/thread.hpp"
#include "platform/log.hpp"

namespace velmox_editor::session::workers {

using velmox_core::worker::Receiver;
using velmox_core::worker::Sender;

static constexpr char const* log_target = "velmox_editor::session::workers";

CompressPng CompressionWorker::default_compress()
{
    return &velmox_core::encode::compress_png;
}

// The optimised PNG lives only here: each job's buffers are gone before the next one.
static CompressionJobResult estimate(CompressionJob const& job, CompressPng const& compress)
{
    CompressionJobResult result { job.request_id, job.png.size(), {} };
    auto compressed = compress(job.png, job.level);
    // A failure becomes text in the result, so a failed job still answers under its request_id.
    if (compressed)
        result.output_size = compressed->size();
    else
        result.output_size = std::unexpected(compressed.error().full());
    return result;
}

static void run(Receiver<CompressionJob> jobs, Sender<CompressionJobResult> results, CompressPng const& compress)
{
    while (auto job = jobs.receive()) {
        auto result = estimate(*job, compress);
        // Frees the input PNG before the answer goes out; the result holds only copied numbers and
        // text.
        job.reset();
        if (results.send(std::move(result)) == velmox_core::worker::Send::Closed)
            return;
    }
}

// Jobs are bounded so that request() can refuse them; results are unbounded so the thread does not
// wait for a drain.
CompressionWorker::CompressionWorker(CompressPng compress)
    : CompressionWorker(std::move(compress), velmox_core::worker::bounded_channel<CompressionJob>(compression_queue_capacity),
        velmox_core::worker::unbounded_channel<CompressionJobResult>())
{
}

CompressionWorker::CompressionWorker(CompressPng compress, velmox_core::worker::Channel<CompressionJob> jobs,
    velmox_core::worker::Channel<CompressionJobResult> results)
    : m_jobs(std::move(jobs.first))
    , m_results(std::move(results.second))
{
    // A thread that never started drops the queue's receiving end, so requests find it closed.
    auto started = velmox_core::worker::start_detached({ "velmox-compression-estimate", "vx-png-estimate" },
        [receiver = std::move(jobs.second), sender = std::move(results.first), compress = std::move(compress)]() mutable {
            run(std::move(receiver), std::move(sender), compress);
        });
    if (!started)
        velmox::log::error(log_target, "could not start compression estimator: {}", started.error().full());
}

velmox::Result<> CompressionWorker::request(CompressionJob job)
{
    // With a capacity of 2, one job in work and two waiting, a fourth is refused as busy.
    switch (m_jobs.try_send(std::move(job))) {
    case velmox_core::worker::TrySend::Sent:
        return {};
    case velmox_core::worker::TrySend::Full:
        return velmox::fail("compression estimator is busy");
    case velmox_core::worker::TrySend::Closed:
        return velmox::fail("compression estimator stopped");
    }
    return {};
}

std::vector<CompressionJobResult> CompressionWorker::drain()
{
    return m_results.drain();
}

}
