#pragma once

#include "core/capture/completion.hpp"
#include "core/record/device_input.hpp"
#include "core/record/event_channel.hpp"
#include "core/record/movie_writer.hpp"
#include "platform/screen_grab.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The recording's stream: a thread ("velmox-record") that grabs the screen at the frame
// rate and encodes each frame with its time on the monotonic clock, and with system audio
// a second one ("velmox-sysaudio") that reads the audio device into the same movie.
namespace velmox_core::record {

struct RecordEvent {
    enum class Kind { Started, Finished, Failed };
    Kind kind = Kind::Started;
    std::string text; // the failure's, for Failed
    // The finished movie's final name, for Finished, and for Failed when what was recorded
    // before the failure could still be finalised.
    std::filesystem::path movie;

    bool operator==(RecordEvent const&) const = default;
};

struct StreamConfig {
    velmox::platform::GrabRequest grab; // its area is the movie's size, even both ways
    std::uint32_t fps = 30;
    VideoCodec codec = VideoCodec::H264;
    Container container = Container::Mp4;
    std::optional<DeviceSpec> system_audio;
};

class CaptureStream {
public:
    // Starts the threads. The result of setting up (the screen, the encoder, the file's
    // header, the audio device) comes through `started`; events (Started once the first
    // frame is in, then Finished or Failed) through `events`.
    static CaptureStream start(StreamConfig config, OutputFile file, capture::CompletionSender<void> started, EventSender<RecordEvent> events);
    // Ends the capture and then finalises the movie; `stopped` learns when capturing
    // ended, the event channel when the movie is complete.
    void stop(capture::CompletionSender<void> stopped);
    // Stops without finalising, removes the unfinished file and waits for the threads.
    ~CaptureStream();
    CaptureStream(CaptureStream&&) noexcept;
    CaptureStream& operator=(CaptureStream&&) = delete;

    struct State;

private:
    CaptureStream(std::shared_ptr<State>, std::thread);
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

}
