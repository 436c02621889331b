#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The pointer track of a recording: where the pointer was and when the user clicked or
// scrolled, kept beside the movie for the cursor effects drawn over it later.
namespace velmox_core::pointer {

enum class EventKind : std::uint8_t {
    Move = 0,
    Down = 1,
    Up = 2,
    Scroll = 3,
};

// "move", "down", "up" or "scroll": the kind's name in pointer.json.
char const* event_kind_name(EventKind kind);

struct Event {
    double t = 0; // seconds since the recorder started
    double x = 0;
    double y = 0; // grows downwards
    EventKind k = EventKind::Move;

    bool operator==(Event const&) const = default;
};

struct Position {
    double x = 0;
    double y = 0;

    bool operator==(Position const&) const = default;
};

// A removed time range of an edited recording, in seconds; its ends in either order.
using TimeRange = std::pair<double, double>;

struct Track {
    std::uint32_t v = 1;
    std::vector<Event> events; // in time order

    bool operator==(Track const&) const = default;

    // Keeps every click and scroll, and a move only when it is the first event kept, comes
    // at least `min_interval` seconds after the last event kept, or lies at least
    // `min_distance` from it.
    Track thin(double min_interval, double min_distance) const;

    // The pointer's position at `time`, interpolated between the events around it; the
    // first or last event's position outside them; none without events.
    std::optional<Position> position_at(double time) const;

    // The track on the timeline of an export that keeps [start, end] of the recording and
    // cuts the removed ranges out of it; the pointer jumps where two kept pieces meet.
    Track rebase_after_removals(std::vector<TimeRange> const& removed, double start, double end) const;

    // pointer.json: compact, members "v" then "events", each event "t", "x", "y", "k".
    std::string to_json() const;
};

// The presses among `events`, in their order: where click beacons are drawn.
std::vector<Event> press_events(std::vector<Event> const& events);

}
