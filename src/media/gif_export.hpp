#pragma once

#include "media/cancellation.hpp"
#include "media/error.hpp"
#include "media/request.hpp"
#include "media/response.hpp"

namespace velmox_media {

// An edited recording as an animated GIF: the timeline of the movie export, every frame
// taken from the source at its mapped time and drawn by the frame renderer at the GIF's
// size. Ping-pong plays the timeline forwards and then backwards. Fails with the
// timeline's codes 2 to 4, the reader's errors, codes 6 to 8 for the GIF and 99 when
// cancelled before a frame.
MediaResult<Response> export_gif(request::Export const& request, Cancellation const& cancellation);

}
