#pragma once

#include "core/image.hpp"
#include "overlay/state.hpp"

#include <memory>
#include <optional>
#include <span>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

// The overlay's picture drawn with Cairo and Pango: the selection panel of one display and
// the toolbar panel. Each call draws the whole picture from the state; nothing is cached.
// Main thread only, like the state it reads.
namespace velmox_overlay::drawing {

struct SurfaceDeleter {
    void operator()(cairo_surface_t*) const;
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// An image surface holding `image` (premultiplied, as Cairo wants it). Null for an empty image.
SurfacePtr image_surface(velmox_core::Image const& image);

struct SelectionScene {
    state::OverlayState const& state;
    std::span<state::DisplayInfo const> displays;
    std::span<state::LoupeSnapshot const> loupe_snapshots;
    Rect window_frame;                   // this panel's window, global points
    std::optional<Point> mouse_location; // the pointer as the platform reports it now
    state::Instant now;
};

struct ToolbarScene {
    state::OverlayState const& state;
    Rect window_frame; // the toolbar panel's window, global points
    state::Instant now;
};

// Draws the picture of a display's panel onto `cr`, whose surface is the panel's window
// (one unit per point, origin at its top-left). The picture is transparent where the screen
// must show through (the selection hole); `backdrop`, when given, is what shows through: the display as it looked before the panel appeared, for X servers without
// a compositing manager. Without one the transparent parts stay transparent.
void paint_selection_panel(cairo_t* cr, SelectionScene const& scene, cairo_surface_t* backdrop);

// Draws the toolbar panel's picture; nothing without a toolbar frame.
void paint_toolbar_panel(cairo_t* cr, ToolbarScene const& scene);

}
