#pragma once

#include "media/cancellation.hpp"
#include "media/error.hpp"
#include "media/request.hpp"
#include "media/response.hpp"

namespace velmox_media {

// Animates one still image into a GIF of the request's duration, moved only by its
// effects and camera motion. The image is read upright and decoded once. Fails with
// code 9 when the image cannot be read, 6, 7 or 8 for the GIF, 99 when cancelled before
// a frame.
MediaResult<Response> animate_still(request::AnimateStill const& request, Cancellation const& cancellation);

}
