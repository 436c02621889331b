#pragma once

#include "platform/error.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct AVFrame;

// Capture devices read through libavdevice: the camera (v4l2), the microphone and the
// system's audio (PulseAudio or PipeWire's pulse server).
//
// Each device can be replaced by setting a variable to a libavdevice format and a URL
// separated by the first colon, which tests use to record from lavfi sources:
//   VELMOX_CAMERA_INPUT        default "v4l2:/dev/video0"
//   VELMOX_MICROPHONE_INPUT    default "pulse:default"
//   VELMOX_SYSTEM_AUDIO_INPUT  default "pulse:@DEFAULT_MONITOR@" (what the speakers play)
// A lavfi source runs faster than real time unless it ends in the realtime or arealtime
// filter, e.g. VELMOX_MICROPHONE_INPUT="lavfi:sine=frequency=440,arealtime".
namespace velmox_core::record {

struct DeviceSpec {
    std::string format; // a libavdevice input format: "v4l2", "pulse", "lavfi", ...
    std::string url;

    bool operator==(DeviceSpec const&) const = default;
};

// The device named by `variable`, or `fallback` when it is unset or empty. Fails when the
// value has no colon.
velmox::Result<DeviceSpec> device_from_environment(char const* variable, DeviceSpec fallback);

enum class MediaKind { Video, Audio };

// One opened device and the decoder of its first stream of the wanted kind. Read it on one
// thread; interrupt() may be called from any.
class DeviceInput {
public:
    // Fails with libavdevice's text.
    static velmox::Result<DeviceInput> open(DeviceSpec const& spec, MediaKind kind);
    ~DeviceInput();
    DeviceInput(DeviceInput&&) noexcept;
    DeviceInput& operator=(DeviceInput&&) = delete;

    int width() const;  // video
    int height() const; // video

    // Reads the next packet and hands each frame decoded from it to `sink` with its time
    // in seconds since `origin`: the device's own timing, placed on the monotonic clock
    // where the first frame arrived. False at the end of the device's stream or after
    // interrupt(). Fails with libavdevice's text, or the sink's error.
    using Sink = std::function<velmox::Result<void>(AVFrame const&, double seconds)>;
    velmox::Result<bool> read(Sink const& sink, std::chrono::steady_clock::time_point origin);

    // Makes a blocked read give up soon and every later read return false.
    void interrupt();

    struct State;

private:
    explicit DeviceInput(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
