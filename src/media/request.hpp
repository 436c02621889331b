#pragma once

#include "media/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The engine's decoded request. Members the request leaves out (or sets to null) where
// they are optional are already given their documented meaning here, so operations
// read plain values.
namespace velmox_media {

// Seconds: the trim window or one removed range, in source seconds.
struct RangeSpec {
    double start = 0;
    double end = 0;
};

// A rectangle: normalised to the output frame for camera targets, in the artwork's own
// units for an effect's crop.
struct CropSpec {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

using CameraTarget = CropSpec;

struct FileOverlay {
    std::filesystem::path png;
    double start = 0;
    double end = 0; // inclusive
};

// Source seconds, then output pixels with y growing downwards.
struct MotionPoint {
    double t = 0;
    double x = 0;
    double y = 0;
};

struct MotionOverlay {
    std::filesystem::path png;
    std::vector<MotionPoint> path; // points with fewer than three numbers are left out
    std::optional<RangeSpec> span; // none: shown all the time
};

struct EffectOverlay {
    std::filesystem::path png;
    double start = 0;
    double end = 0; // inclusive
    std::string kind;
    std::optional<CropSpec> crop; // none: all of the artwork
};

// Both kinds of camera motion in one record: "ken_burns" uses its target, anything
// else (and a Ken Burns motion without a target) plays its crops.
struct CameraMotion {
    std::string kind;
    std::vector<CameraTarget> crops;
    std::optional<CameraTarget> target;
    double speed = 0;
    double crash = 0;
    double shake = 0;
    std::optional<double> acceleration; // none when absent or not above 0
    std::uint32_t width = 0;  // the output frame, in pixels
    std::uint32_t height = 0;
};

struct FiltersSpec {
    double speed = 1.0; // as sent; the export clamps it
    bool grayscale = false;
    double brightness = 0.0;
    double contrast = 1.0;
    double saturation = 1.0;
};

enum class LoopMode {
    Forever,
    Times,
    Once, // also every mode the engine does not know
    PingPong,
};

struct LoopSpec {
    LoopMode mode = LoopMode::Once;
    std::int64_t count = 1; // for Times; an absent count counts as 1
};

struct GifSpec {
    std::int64_t fps = 1; // at least 1
    std::optional<std::int64_t> width; // none: no scaling down
};

enum class ExportFormat {
    Mp4, // also every format text other than "gif"
    Gif,
};

struct ExportSpec {
    ExportFormat format = ExportFormat::Mp4;
    std::optional<RangeSpec> trim;
    std::vector<RangeSpec> cuts; // as the caller listed them
    std::vector<FileOverlay> overlays;
    std::vector<MotionOverlay> motion;
    std::vector<EffectOverlay> effects;
    std::optional<CameraMotion> camera_motion;
    FiltersSpec filters;
    LoopSpec looping;
    GifSpec gif;
};

struct HeadlessAnnotation {
    std::string kind;
    double x = 0;
    double y = 0;
    std::optional<double> x2;
    std::optional<double> y2;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
    std::optional<std::string> color;
    std::optional<double> stroke_width;
    std::optional<double> font_size;
    std::optional<double> start_seconds;
    std::optional<double> end_seconds;
};

namespace request {

struct Inspect {
    static constexpr std::string_view name = "inspect";
    std::filesystem::path source;
};

struct Export {
    static constexpr std::string_view name = "export";
    std::filesystem::path source;
    std::filesystem::path destination;
    ExportSpec spec;
};

struct AnimateStill {
    static constexpr std::string_view name = "animate_still";
    std::filesystem::path source;
    std::filesystem::path destination;
    double duration = 0;
    std::vector<EffectOverlay> effects;
    std::optional<CameraMotion> camera_motion;
    GifSpec gif;
    LoopSpec looping;
};

struct RenderAnnotations {
    static constexpr std::string_view name = "render_annotations";
    std::optional<std::filesystem::path> source; // none: a transparent canvas
    std::filesystem::path destination;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<HeadlessAnnotation> annotations;
};

struct FlattenPresenter {
    static constexpr std::string_view name = "flatten_presenter";
    std::filesystem::path screen;
    std::filesystem::path companion;
    std::filesystem::path destination;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double companion_lead_seconds = 0; // a negative lead counts as 0
    bool mix_system_audio = false;
};

}

using Request = std::variant<request::Inspect, request::Export, request::AnimateStill, request::RenderAnnotations, request::FlattenPresenter>;

std::string_view operation_name(Request const& request);

// Decodes a request text. An operation other than the five fails with code 1
// "unknown native media operation"; text that is not JSON, a required member that is
// missing or null and a member of the wrong type fail with code 1 and the reader's
// description (for example "invalid native media request: missing field `source` at
// line 1 column 22").
MediaResult<Request> decode_request(std::string_view text);

}
