#pragma once

#include "media/cancellation.hpp"
#include "media/error.hpp"
#include "media/request.hpp"
#include "media/response.hpp"

typedef struct _cairo_surface cairo_surface_t;

// A presenter recording flattened into one movie: the screen fills the frame, the camera
// shows as a round bubble with a soft edge in the lower right corner, and the microphone
// is mixed with (optionally) the screen's own sound.
namespace velmox_media {

// The bubble's place in output pixels, the origin at the bottom left.
struct BubbleGeometry {
    double diameter = 0;
    double margin = 0;
    double x = 0; // left edge
    double y = 0; // bottom edge

    bool operator==(BubbleGeometry const&) const = default;
};

BubbleGeometry bubble_geometry(double width, double height);

// Draws one composed frame into `output` (width × height, ARGB32): `screen` stretched
// over it and the centred square of `camera` in the bubble.
void compose_presenter_frame(cairo_surface_t* output, cairo_surface_t* screen, cairo_surface_t* camera);

// Fails with code 99 when cancelled (before anything is opened, and before every frame),
// code 10 when either movie has no video, code 20 when the camera ends more than one
// frame before the screen, and the reader's, writer's or mixer's errors.
MediaResult<Response> flatten_presenter(request::FlattenPresenter const& request, Cancellation const& cancellation);

}
