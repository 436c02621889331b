#pragma once

#include "core/worker/channel.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

// How large a PNG would be once optimised, for the page to show while the user picks a
// compression level. One thread works through a short queue; the loop drains the results.
namespace velmox_editor::session::workers {

struct CompressionJob {
    // Chosen by the page, to tie the answer to its question.
    std::uint64_t request_id = 0;
    std::vector<std::uint8_t> png;
    std::uint8_t level = 0;
};

struct CompressionJobResult {
    std::uint64_t request_id = 0;
    std::uint64_t input_size = 0;
    // The optimised size (never above input_size), or the text of the optimiser's failure.
    std::expected<std::uint64_t, std::string> output_size;
};

// Estimates that may wait; one more is refused as busy, so a page that asks faster than the
// estimates are made builds no backlog.
inline constexpr std::size_t compression_queue_capacity = 2;

// The optimised PNG of a job's bytes at its level; called on the worker thread.
using CompressPng = std::function<velmox::Result<std::vector<std::uint8_t>>(std::span<std::uint8_t const>, std::uint8_t)>;

// Main thread only, but for the thread it starts, which is never joined and ends once the
// worker is dropped.
class CompressionWorker {
public:
    // Starts the thread "velmox-compression-estimate"; when it cannot be started, every request
    // fails as stopped.
    explicit CompressionWorker(CompressPng compress = default_compress());
    CompressionWorker(CompressionWorker&&) noexcept = default;
    CompressionWorker& operator=(CompressionWorker&&) = delete;

    // Queues the job without waiting. Fails with "compression estimator is busy" when
    // compression_queue_capacity jobs are waiting and with "compression estimator stopped" when
    // the thread is gone.
    velmox::Result<> request(CompressionJob job);

    // Every result that has arrived, in arrival order. Never waits.
    std::vector<CompressionJobResult> drain();

    static CompressPng default_compress();

private:
    CompressionWorker(CompressPng, velmox_core::worker::Channel<CompressionJob> jobs,
        velmox_core::worker::Channel<CompressionJobResult> results);

    velmox_core::worker::Sender<CompressionJob> m_jobs;
    velmox_core::worker::Receiver<CompressionJobResult> m_results;
};

}
