#pragma once

#include "core/record/device_input.hpp"
#include "core/record/event_channel.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Presenter mode: the camera and the microphone recorded into a movie of their own
// (H.264 and AAC in QuickTime) while the screen recording runs; the media engine later
// puts the camera into a bubble over the screen. The devices are the default camera
// (/dev/video0) and microphone (the pulse server's default source), replaceable through
// VELMOX_CAMERA_INPUT and VELMOX_MICROPHONE_INPUT (see record/device_input.hpp).
namespace velmox_core::presenter {

struct PresenterEvent {
    enum class Kind { Started, Finished, Failed };
    Kind kind = Kind::Started;
    std::string text; // the failure's, for Failed

    bool operator==(PresenterEvent const&) const = default;
};

// A running presenter recording. Dropping one that was never stopped stops it and removes
// its unfinished movie, without waiting for it to be finalised.
class PresenterRecording {
public:
    ~PresenterRecording();
    PresenterRecording(PresenterRecording&&) noexcept;
    PresenterRecording& operator=(PresenterRecording&&) = delete;

    std::filesystem::path const& path() const;
    // Just after the first camera frame was recorded: the movie's time 0.
    std::chrono::steady_clock::time_point started() const;

    // Ends the recording and waits (up to 15 s) for the movie to be complete. Fails with
    // "presenter recording failed: …", "presenter recording finished but … was never
    // written" or a wait's message; the movie is removed on every failure.
    velmox::Result<std::filesystem::path> stop() &&;

    struct State;
    // Defined with State, so that code which only holds the object never needs State's layout.
    struct StateDeleter {
        void operator()(State*) const;
    };

private:
    friend velmox::Result<PresenterRecording> start(std::filesystem::path const&);
    explicit PresenterRecording(std::unique_ptr<State>);
    std::unique_ptr<State, StateDeleter> m_state;
};

// Starts recording the camera and microphone to `path`, never replacing a file there.
// Fails with "<path> already exists", "could not create <dir>", an access message of
// ensure_media_access, "no camera is available", "could not open the camera: …", "could
// not open the microphone: …", "presenter recording could not start: …" or a wait's
// message, leaving no movie behind. Caller's thread; its event loop turns while waiting.
velmox::Result<PresenterRecording> start(std::filesystem::path const& path);

// Linux asks no one for camera or microphone access: a device node the user may not open
// is what "access is off" means here. Fails with "<name> access is off — …" naming the node
// and its group; `name` is "camera" or "microphone". Devices that are not nodes pass.
velmox::Result<void> ensure_media_access(record::DeviceSpec const& device, std::string_view name);

inline constexpr std::chrono::seconds event_deadline { 15 };

// The next event, waiting while the calling thread's event loop turns. Fails with
// "<operation>: the capture thread dropped its callback channel" or "<operation>: timed
// out" (after `deadline`, always event_deadline but for tests).
velmox::Result<PresenterEvent> wait_for_event(record::EventReceiver<PresenterEvent>& events, std::string_view operation,
    std::chrono::nanoseconds deadline = event_deadline);

}
