#pragma once

#include "media/camera_motion.hpp"
#include "media/request.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

// Turns one decoded source picture into one output frame of an export: stretched to the
// output size, colour-filtered, with file overlays, motion overlays and animated effects
// drawn over it, seen through the camera motion. Shared by the movie and GIF exports.
//
// Geometry is worked out as the effects are defined, in output pixels with the origin at
// the bottom left and y growing upwards; it is turned into Cairo's y-down space in one
// place, where an image is painted. Request coordinates with y growing downwards (motion
// paths, crops, camera targets) are converted where they are read.
namespace velmox_media {

struct VideoFrame;

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t*) const;
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct FramePoint {
    double x = 0;
    double y = 0;

    bool operator==(FramePoint const&) const = default;
};

struct FrameRect {
    double x = 0; // minimum x
    double y = 0; // minimum y (the bottom edge in the y-up space)
    double width = 0;
    double height = 0;
};

// Where a motion overlay's centre is at source second `s`, in output pixels from the
// top-left corner, interpolated along its path; none without a usable point.
std::optional<FramePoint> motion_position(std::vector<MotionPoint> const& path, double s);

// One placed copy of an effect's artwork: its centre lands on `position` (y up) and it
// is scaled by `scale` about its centre.
struct EffectCopy {
    FramePoint position;
    double scale = 1;
};

// The copies an effect of `kind` draws, in painting order, `elapsed` seconds after it
// started, for artwork that naturally sits at `frame` of a `width` × `height` output.
std::vector<EffectCopy> effect_copies(std::string_view kind, double elapsed, FrameRect const& frame, double width, double height);

class FrameRenderer {
public:
    FrameRenderer(std::vector<FileOverlay> overlays, std::vector<MotionOverlay> motion, std::vector<EffectOverlay> effects,
        std::optional<CameraMotion> camera_motion, FiltersSpec filters, int width, int height);
    ~FrameRenderer();
    FrameRenderer(FrameRenderer const&) = delete;
    FrameRenderer& operator=(FrameRenderer const&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }

    // True when the frame for these times would be the source picture itself: no
    // filter, nothing drawn, no camera move. Lets a writer skip the pixel work for a
    // source already at the output size.
    bool passes_through(double s, double o) const;

    // The output frame for source second `s` and output second `o`: a width × height
    // ARGB32 surface owned by the renderer, valid until the next call. One frame at a
    // time; only the image cache may be shared between threads. Never fails: an image
    // that cannot be loaded is left out of this frame and tried again on the next.
    cairo_surface_t* render_frame(VideoFrame const& source, double s, double o);
    cairo_surface_t* render_frame(cairo_surface_t* source, double s, double o);

private:
    cairo_surface_t* image(std::filesystem::path const& path);
    bool filters_neutral() const;
    void apply_colour_controls();
    void draw_effect(EffectOverlay const& effect, double s);
    cairo_surface_t* apply_camera(double o);

    std::vector<FileOverlay> m_overlays;
    std::vector<MotionOverlay> m_motion;
    std::vector<EffectOverlay> m_effects;
    std::optional<CameraMotion> m_camera_motion;
    FiltersSpec m_filters;
    int m_width;
    int m_height;

    std::mutex m_images_mutex;
    std::map<std::string, CairoSurfacePtr> m_images; // Guarded by m_images_mutex.

    CairoSurfacePtr m_frame;
    CairoSurfacePtr m_camera;
    CairoSurfacePtr m_scratch;
};

}
