#pragma once

// Reads the pointer track that the recorder leaves beside a movie ("….pointer.json"),
// for the cursor effects of a recording export.

#include "core/pointer/track.hpp"
#include "platform/error.hpp"

#include <string_view>

namespace velmox_editor::export_ {

using velmox_core::pointer::Event;
using velmox_core::pointer::EventKind;
using velmox_core::pointer::Track;

// The track in the file's complete text: {"v":1,"events":[{"t":…,"x":…,"y":…,"k":"move"},…]},
// members in any order, unknown ones dropped, "v" 1 when absent. A repeated or missing
// member, a wrong type, a "v" outside u32, a "k" other than "move", "down", "up" or
// "scroll", and anything but white space after the track fail with the JSON reader's
// text and position. Touches no file. Any thread.
velmox::Result<Track> parse_pointer_track(std::string_view text);

}
