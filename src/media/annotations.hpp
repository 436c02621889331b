#pragma once

#include "media/cancellation.hpp"
#include "media/error.hpp"
#include "media/request.hpp"
#include "media/response.hpp"

#include <optional>
#include <string>

namespace velmox_media {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(Color const&) const = default;
};

// "#RRGGBB" or "#RRGGBBAA" (hash signs at either end are optional); absent means the
// light blue "#00B7FF", and text that is neither form falls back to (0, 0.72, 1).
Color parse_hex_color(std::optional<std::string> const& text);

// Draws the annotations over a transparent canvas (or the source image stretched over
// it) and writes the result as a PNG, overwriting the destination in place. Annotations
// are drawn leniently: an unknown kind or a missing member draws nothing. Fails with
// codes 31 to 36, or code 1 when the destination folder cannot be created.
MediaResult<Response> render_annotations(request::RenderAnnotations const& request, Cancellation const&);

}
