#pragma once

#include "core/video/settings.hpp"
#include "platform/error.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The client side of the media engine: the request text, the response reader and the
// one call into the engine's entry point.
namespace velmox_core::video {

// The engine's entry point, `velmox_media_execute`: request text, the context handed
// back to `is_cancelled`, the cancellation callback, the response buffer and its size.
// It returns 0 on success, 13 when the response did not fit, 99 when cancelled and an
// error code otherwise. The core library does not link the engine: whoever links both
// (the executable, the tests) passes the real one, and tests may pass a fake.
using Engine = std::int32_t (*)(char const* request, void* context, bool (*is_cancelled)(void*), char* out, std::intptr_t capacity);

// Set to true by whoever wants a running media call stopped; the engine notices at
// its next check. Shared between the caller and the canceller.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag fresh_cancel_flag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

// The engine's callback: whether the flag whose address is `context` is set. A null
// context is never cancelled. Any thread.
bool is_cancelled(void* context);

namespace request {

// The records are borrowed for the length of the call.
struct Inspect {
    std::filesystem::path const& source;
};

struct Export {
    std::filesystem::path const& source;
    std::filesystem::path const& destination;
    ExportSpec const& spec;
};

struct AnimateStill {
    std::filesystem::path const& source;
    std::filesystem::path const& destination;
    double duration;
    std::span<EffectOverlay const> effects;
    std::optional<StillCameraMotion> const& camera_motion;
    GifSpec const& gif;
    Looping const& looping;
};

struct RenderAnnotations {
    std::optional<std::filesystem::path> const& source;
    std::filesystem::path const& destination;
    std::uint32_t width;
    std::uint32_t height;
    std::span<HeadlessAnnotation const> annotations;
};

struct FlattenPresenter {
    std::filesystem::path const& screen;
    std::filesystem::path const& companion;
    std::filesystem::path const& destination;
    std::uint32_t width;
    std::uint32_t height;
    double companion_lead_seconds;
    bool mix_system_audio;
};

}

using NativeRequest = std::variant<request::Inspect, request::Export, request::AnimateStill, request::RenderAnnotations, request::FlattenPresenter>;

// The engine's answer: a written file's path, an inspected movie's duration and audio,
// or the failure's description.
struct NativeResponse {
    std::optional<std::filesystem::path> path;
    std::optional<double> duration;
    std::optional<std::string> error;
    std::optional<bool> has_audio;

    bool operator==(NativeResponse const&) const = default;
};

// Appends the compact request text, members in the engine's documented order. Fails
// with "path contains invalid UTF-8 characters" when a path cannot be written.
velmox::Result<void> write_request(std::string& out, NativeRequest const& request);

// Reads a response text. Only "path", "duration", "error" and "has_audio" are read;
// other members are skipped, repeats refused with "duplicate field `path`".
velmox::Result<NativeResponse> read_response(std::string_view text);

// Sends one request to the engine on the caller's thread and waits for its answer.
// Fails with "export cancelled" without calling the engine when the flag is already
// set, with the engine's error text when it reports one, and with "native media
// returned an invalid response (status …): …" when the answer cannot be read.
velmox::Result<NativeResponse> run_native(Engine engine, NativeRequest const& request, CancelFlag const& flag);

}
