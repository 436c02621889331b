#pragma once

#include "core/library/search.hpp"
#include "core/worker/channel.hpp"
#include "platform/error.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Text recognition of still captures, so the gallery's search finds them by the text they
// show. One thread per run works through the candidates; the loop stores each text.
namespace velmox_editor::session::workers {

using velmox_core::library::search::OcrCandidate;

struct OcrWorkerEvent {
    struct Recognized {
        std::string text;
        bool operator==(Recognized const&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(Failed const&) const = default;
    };
    struct Complete {
        bool operator==(Complete const&) const = default;
    };

    std::variant<Recognized, Failed, Complete> what;
    // Empty for Complete.
    std::string id;
    // The 1-based position of the capture in its run.
    std::size_t done = 0;
    std::size_t total = 0;

    bool operator==(OcrWorkerEvent const&) const = default;
};

// Events a run may have waiting; recognition then waits for the loop.
inline constexpr std::size_t ocr_event_capacity = 4;

// The text of one image file; called on the run's thread.
using RecognizeText = std::function<velmox::Result<std::string>(std::filesystem::path const&)>;

// Main thread only. A cancelled run stops at its next check, so it may still finish the capture
// it is reading: a new run does not wait for it, but the worker's destructor does, so that no
// run is inside Tesseract when the program's static objects (Tesseract's own among them) go.
class OcrWorker {
public:
    explicit OcrWorker(RecognizeText recognize = default_recognize());
    OcrWorker(OcrWorker&&) noexcept = default;
    OcrWorker& operator=(OcrWorker&&) = delete;
    ~OcrWorker();

    // Cancels the running run, then starts a thread "velmox-local-ocr" over the candidates
    // and returns their number; 0 without starting anything when there are none. Fails with
    // "could not start OCR worker: {}", leaving no run.
    velmox::Result<std::size_t> start(std::vector<OcrCandidate> candidates);

    // Every event of the current run available now, in order; none without a run. Never waits.
    std::vector<OcrWorkerEvent> drain();

    // Stops the current run; its remaining events are discarded.
    void cancel();

    // Tesseract with the default language.
    static RecognizeText default_recognize();

private:
    struct LiveRuns;

    RecognizeText m_recognize;
    std::optional<velmox_core::worker::Receiver<OcrWorkerEvent>> m_events;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    // Shared with every thread this worker started; empty once moved from.
    std::shared_ptr<LiveRuns> m_live;
};

}
