#pragma once

#include "core/video/native.hpp"
#include "core/video/settings.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// Media operations for the rest of the system. Each checks its inputs before anything
// reaches the engine, so that common mistakes come back as plain messages naming the
// file or setting, then runs the engine synchronously on the caller's thread. Any
// thread may call them; a call blocks until the engine has finished.
namespace velmox_core::video {

// Exports a recording to MPEG-4 or GIF as the export settings `spec` describe and returns the written file's
// path. Fails with "source video … does not exist", "trim range is empty or invalid
// (…s to …s)", "overlay image … does not exist", "could not create …" and the like
// before the engine starts, or with the engine's own message. (`export` is taken by
// the language.)
velmox::Result<std::filesystem::path> export_(Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, ExportSpec const& spec);
// The same, stopped with "export cancelled" once `flag` is set.
velmox::Result<std::filesystem::path> export_cancellable(Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, ExportSpec const& spec, CancelFlag const& flag);

// Animates a still into a GIF of `duration` seconds (kept within 0.25 to 30 s); a crash
// zoom plays once, anything else loops. Returns the written GIF's path.
velmox::Result<std::filesystem::path> animate_still_with_camera_motion_cancellable(Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, std::span<EffectOverlay const> effects, std::optional<StillCameraMotion> const& camera_motion, GifSpec const& gif, double duration, CancelFlag const& flag);

// Draws the annotations onto the source image, or onto a transparent canvas of the
// given size without one, and writes a PNG. Returns its path.
velmox::Result<std::filesystem::path> render_annotations(Engine engine, std::optional<std::filesystem::path> const& source, std::filesystem::path const& destination, std::uint32_t width, std::uint32_t height, std::span<HeadlessAnnotation const> annotations);

enum class MixSystemAudio {
    No,
    Yes,
};

// Composes the camera recording over the screen recording and replaces the screen
// recording with the result; returns the screen recording's path. `companion_lead`
// is how much earlier the camera recording began. When the final rename fails the
// composition stays beside the screen recording.
velmox::Result<std::filesystem::path> flatten_presenter(Engine engine, std::filesystem::path const& screen, std::filesystem::path const& companion, std::uint32_t width, std::uint32_t height, std::chrono::nanoseconds companion_lead, MixSystemAudio mix_system_audio);

// The movie's duration and whether it has audio; nothing when the file cannot be read
// or the engine fails.
std::optional<NativeResponse> inspect(Engine engine, std::filesystem::path const& source);

// The removed ranges clipped to the trim (or to [0, ∞) without one), without pieces
// under a millisecond and non-finite ones, sorted and merged where they touch within
// a millisecond.
std::vector<Trim> normalize_cuts(std::optional<Trim> const& trim, std::span<Trim const> cuts);

}
