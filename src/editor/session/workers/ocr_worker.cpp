/*
 * Reads the text of captures on one detached thread per run and reports it through a bounded
 * channel. start() cancels the run before it and gives the new one its own channel and cancel
 * flag, so late events of an old run cannot reach drain(). The LiveRuns count is shared with the
 * threads, and the destructor waits until it is zero.
 */
#include "editor/session/workers/ocr_worker.hpp"

#include "core/ocr/recognize.hpp"
#include "core/worker/thread.hpp"

#include <condition_variable>
#include <mutex>

namespace velmox_editor::session::workers {

using velmox_core::worker::Sender;

RecognizeText OcrWorker::default_recognize()
{
    return [](std::filesystem::path const& path) { return velmox_core::ocr::recognize_text(path); };
}

// How many of a worker's runs are still on their threads, cancelled or not.
struct OcrWorker::LiveRuns {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;

    void leave()
    {
        std::lock_guard const lock(mutex);
        --count;
        ended.notify_all();
    }
};

OcrWorker::OcrWorker(RecognizeText recognize)
    : m_recognize(std::move(recognize))
    , m_live(std::make_shared<LiveRuns>())
{
}

OcrWorker::~OcrWorker()
{
    // Must come before the wait: with nobody draining, a run blocked on a full channel would never
    // leave.
    cancel();
    if (!m_live)
        return;
    std::unique_lock lock(m_live->mutex);
    m_live->ended.wait(lock, [this] { return m_live->count == 0; });
}

void OcrWorker::cancel()
{
    if (m_cancelled)
        m_cancelled->store(true);
    m_cancelled.reset();
    m_events.reset();
}

static void run(std::vector<OcrCandidate> const& candidates, Sender<OcrWorkerEvent>& events, std::atomic<bool> const& cancelled,
    RecognizeText const& recognize)
{
    auto const total = candidates.size();
    for (std::size_t index = 0; index < total; ++index) {
        auto const& candidate = candidates[index];
        if (cancelled.load())
            return;
        // Recognition cannot be interrupted, hence a check of the flag on both sides of it.
        auto text = recognize(candidate.path);
        // A newer run owns the page now: what this one read is of no use.
        if (cancelled.load())
            return;
        // Failures count as progress too: the second of three captures reports 2 of 3 either way.
        OcrWorkerEvent event { .what = {}, .id = candidate.id, .done = index + 1, .total = total };
        if (text)
            event.what = OcrWorkerEvent::Recognized { std::move(*text) };
        else
            event.what = OcrWorkerEvent::Failed { text.error().message };
        if (events.send(std::move(event)) == velmox_core::worker::Send::Closed)
            return;
    }
    events.send(OcrWorkerEvent { .what = OcrWorkerEvent::Complete {}, .id = {}, .done = total, .total = total });
}

velmox::Result<std::size_t> OcrWorker::start(std::vector<OcrCandidate> candidates)
{
    // Comes before the empty check, so an empty list also stops the old run.
    cancel();
    if (candidates.empty())
        return 0;
    auto const total = candidates.size();
    auto [sender, receiver] = velmox_core::worker::bounded_channel<OcrWorkerEvent>(ocr_event_capacity);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        // Counted before the thread exists; otherwise the destructor could see zero while a run is
        // about to begin.
        std::lock_guard const lock(m_live->mutex);
        ++m_live->count;
    }
    auto started = velmox_core::worker::start_detached({ "velmox-local-ocr", "vx-local-ocr" },
        [candidates = std::move(candidates), sender = std::move(sender), cancelled, recognize = m_recognize, live = m_live]() mutable {
            run(candidates, sender, *cancelled, recognize);
            live->leave();
        });
    if (!started) {
        // No thread will call leave(), so the count is taken back here, or the destructor would
        // wait forever.
        m_live->leave();
        return velmox::fail("could not start OCR worker", std::move(started).error());
    }
    m_events.emplace(std::move(receiver));
    m_cancelled = std::move(cancelled);
    return total;
}

std::vector<OcrWorkerEvent> OcrWorker::drain()
{
    if (!m_events)
        return {};
    return m_events->drain();
}

}
