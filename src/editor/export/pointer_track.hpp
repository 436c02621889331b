#pragma once

// Reads the pointer track that the recorder leaves beside a movie ("….pointer.json"),
// for the cursor effects of a recording export.

#include "platform/error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmox_editor::export_ {

// FIXME: these stand for velmox_core::pointer's Track, Event and EventKind until the
// recorder's module lands; then they become aliases of its types.
enum class EventKind : std::uint8_t {
    Move = 0,
    Down = 1,
    Up = 2,
    Scroll = 3,
};

struct Event {
    double t = 0; // seconds since pointer tracking started with the recording
    double x = 0; // global points
    double y = 0; // global points, growing downwards from the main display's top edge
    EventKind k = EventKind::Move;

    bool operator==(Event const&) const = default;
};

struct Track {
    std::uint32_t v = 1;
    std::vector<Event> events; // file order

    bool operator==(Track const&) const = default;
};

// The track in the file's complete text: {"v":1,"events":[{"t":…,"x":…,"y":…,"k":"move"},…]},
// members in any order, unknown ones dropped, "v" 1 when absent. A repeated or missing
// member, a wrong type, a "v" outside u32, a "k" other than "move", "down", "up" or
// "scroll", and anything but white space after the track fail with the JSON reader's
// text and position. Touches no file. Any thread.
velmox::Result<Track> parse_pointer_track(std::string_view text);

}
