#pragma once

#include "core/display.hpp"
#include "core/pointer/track.hpp"
#include "core/record/request.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Screen recording: a rectangle of one display to a movie, optionally with the system's
// audio, and the pointer track beside it (name.pointer.json for name.mp4).
namespace velmox_core::record {

// A running recording, owned by the caller until stop() consumes it. Dropping one that
// was never stopped ends the capture and removes its unfinished movie.
class Recording {
public:
    ~Recording();
    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) = delete;

    std::filesystem::path const& path() const;
    // Just after the stream reported that capturing began; recording time counts from it.
    std::chrono::steady_clock::time_point started() const;
    // The recorded rectangle in global points (widened to whole points, clipped to its
    // display) and its display's scale.
    display::Rect const& region() const;
    double scale() const;

    // Records where the pointer is; call after each slice of event pumping (at most every
    // 25 ms) on the main thread.
    void sample_pointer();

    // Ends the capture, waits (up to 15 s) until the movie is complete and writes the
    // pointer track when the pointer was inside the region. Returns the movie's path.
    // Fails with "could not stop the capture stream: …", "recording failed: …", "timed out
    // waiting for the recording to finalise" or "recording finished but … was never
    // written"; the pointer track only logs its failures. Caller's thread; its event loop
    // turns while waiting.
    velmox::Result<std::filesystem::path> stop() &&;

    // For a process that cannot go on (its X display is gone): ends the capture and waits
    // up to 15 s, sleeping instead of turning the event loop, for the movie to be finalised.
    // Returns where the movie is, or none when nothing could be kept. Writes no pointer
    // track. Any thread.
    std::optional<std::filesystem::path> salvage();

    struct State;
    // Defined with State, so that code which only holds the object never needs State's layout.
    struct StateDeleter {
        void operator()(State*) const;
    };

private:
    friend velmox::Result<Recording> start(RecordRequest const&, std::filesystem::path const&, std::span<display::DisplayInfo const>);
    explicit Recording(std::unique_ptr<State>);
    std::unique_ptr<State, StateDeleter> m_state;
};

// Starts recording `request.rect` to `output`, never replacing a file there. Fails with
// "recording region is empty (W×H)", "recording region does not overlap any active
// display", "could not create <dir>", "<path> already exists", "display N is not available
// for capture" or "could not start the capture stream: …". Runs on the caller's thread
// (the main thread for a pointer track) and waits up to 10 s for the capture to begin.
velmox::Result<Recording> start(RecordRequest const& request, std::filesystem::path const& output, std::span<display::DisplayInfo const> displays);

// The events inside `region` (edges included) with positions in pixels from its top-left
// corner: (position − corner) × scale.
std::vector<pointer::Event> events_in_region(std::span<pointer::Event const> events, display::Rect const& region, double scale);

// Where the pointer track of a movie goes: its extension replaced by "pointer.json".
std::filesystem::path pointer_track_path(std::filesystem::path const& movie);

}
