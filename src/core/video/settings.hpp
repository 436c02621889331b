#pragma once

#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The records with which callers describe a media export, a still animation or headless
// annotations, as the media client sends them to the engine. Plain values owned by the
// caller; the client only borrows them while it writes a request.
namespace velmox_core::video {

// One declarative annotation drawn by the engine without the editor. Coordinates and
// sizes are fractions of the canvas from its top-left corner.
struct HeadlessAnnotation {
    std::string kind; // "arrow", "line", "rectangle", "ellipse", "text" or "number"
    double x = 0;
    double y = 0;
    std::optional<double> x2;
    std::optional<double> y2;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
    std::optional<std::string> color; // "#RRGGBB" or "#RRGGBBAA", the "#" optional
    std::optional<double> stroke_width;
    std::optional<double> font_size;
    std::optional<double> start_seconds;
    std::optional<double> end_seconds;

    // Whether the engine can draw it; fails with the first broken rule's message
    // (for example "unsupported annotation kind: Arrow"). Any thread.
    velmox::Result<void> validate() const;
};

// A rectangle in fractions of the output frame from its top-left corner: a Ken Burns
// target, a crash-zoom target, or the crop of an effect's artwork.
struct CameraTarget {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A slow zoom from the whole frame into the target.
struct KenBurns {
    CameraTarget target;
    double speed = 0;
    double acceleration = 0;
    std::uint32_t width = 0; // the output frame the motion is planned for, in pixels
    std::uint32_t height = 0;
};

// Fast zooms from target to target.
struct CrashZoom {
    std::vector<CameraTarget> crops; // one to four
    double speed = 0;
    double crash = 0;
    double shake = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using StillCameraMotion = std::variant<KenBurns, CrashZoom>;

// Fails with "Ken Burns settings are invalid", "a crash zoom needs between one and four
// crop targets" and the like when the engine could not plan the motion. Any thread.
velmox::Result<void> validate_camera_motion(StillCameraMotion const& motion);

// A time range in source seconds: the trim window or one removed range.
struct Trim {
    double start = 0;
    double end = 0;
};

// A full-frame image shown from `start` to `end` (inclusive), in source seconds.
struct Overlay {
    std::filesystem::path png;
    double start = 0;
    double end = 0;
};

// One point of a motion path: source seconds, then output pixels from the top left.
using MotionPoint = std::array<double, 3>;

// An image drawn at its own size with its centre moving along the path.
struct MotionOverlay {
    std::filesystem::path png;
    std::vector<MotionPoint> path;
    std::optional<std::array<double, 2>> span; // shown all the time without one
};

struct EffectOverlay {
    std::filesystem::path png;
    double start = 0;
    double end = 0;
    std::string kind; // "bounceGlow", "screenBounce", "spiralGrow", ...
    std::optional<CameraTarget> crop;
};

struct FiltersSpec {
    double speed = 1.0;
    double brightness = 0.0;
    double contrast = 1.0;
    double saturation = 1.0;
    bool grayscale = false;
};

namespace looping {
struct Forever { };
struct Times {
    std::uint32_t count = 1;
};
struct Once { };
struct PingPong { };
}

using Looping = std::variant<looping::Forever, looping::Times, looping::Once, looping::PingPong>;

struct GifSpec {
    std::optional<std::uint32_t> width; // the largest output width; none keeps the rendered width
    std::uint32_t fps = 15;
};

enum class ExportFormat {
    Mp4,
    Gif,
};

struct ExportSpec {
    ExportFormat format = ExportFormat::Mp4;
    std::optional<Trim> trim;
    std::vector<Trim> cuts;
    std::vector<Overlay> overlays;
    std::vector<MotionOverlay> motion;
    std::vector<EffectOverlay> effects;
    std::optional<StillCameraMotion> camera_motion;
    FiltersSpec filters;
    Looping looping = looping::Forever {};
    GifSpec gif;
};

}
