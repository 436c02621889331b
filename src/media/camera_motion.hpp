#pragma once

#include "media/request.hpp"

#include <optional>

// The virtual camera that looks at a composed frame: a Ken Burns zoom into one target
// or crash zooms from target to target, timed by output seconds. Pure: the same time
// always gives the same view, so frames can be rendered in any order.
namespace velmox_media {

struct CameraView {
    double cx = 0.5; // centre, fractions of the frame from the top-left corner
    double cy = 0.5;
    double zoom = 1; // 1 = the whole frame
    double rotation = 0; // degrees, positive turns the picture clockwise as seen

    bool operator==(CameraView const&) const = default;
};

// The view at output second `output`; none when there is no motion to play.
std::optional<CameraView> camera_view(std::optional<CameraMotion> const& motion, double output);

// The part of a W × H frame the view shows, in pixels from the top-left corner: kept
// inside the frame, so near an edge the centre shifts inwards.
struct Viewport {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};
Viewport viewport(CameraView const& view, double width, double height);

}
