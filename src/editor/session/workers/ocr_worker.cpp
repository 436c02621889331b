#include "editor/session/workers/ocr_worker.hpp"

#include "core/ocr/recognize.hpp"
#include "core/worker/thread.hpp"

namespace velmox_editor::session::workers {

using velmox_core::worker::Sender;

RecognizeText OcrWorker::default_recognize()
{
    return [](std::filesystem::path const& path) { return velmox_core::ocr::recognize_text(path); };
}

OcrWorker::OcrWorker(RecognizeText recognize)
    : m_recognize(std::move(recognize))
{
}

OcrWorker::~OcrWorker()
{
    cancel();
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
        auto text = recognize(candidate.path);
        // A newer run owns the page now: what this one read is of no use.
        if (cancelled.load())
            return;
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
    cancel();
    if (candidates.empty())
        return 0;
    auto const total = candidates.size();
    auto [sender, receiver] = velmox_core::worker::bounded_channel<OcrWorkerEvent>(ocr_event_capacity);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto started = velmox_core::worker::start_detached({ "velmox-local-ocr", "vx-local-ocr" },
        [candidates = std::move(candidates), sender = std::move(sender), cancelled, recognize = m_recognize]() mutable {
            run(candidates, sender, *cancelled, recognize);
        });
    if (!started)
        return velmox::fail("could not start OCR worker", std::move(started).error());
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
