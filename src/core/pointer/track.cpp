/*
 * Thins a pointer track, looks up positions in it, moves it onto an edited timeline and writes it
 * as JSON. The operations return new values and leave the track as it was. They rely on the events
 * being in time order: position_at searches by bisection, and thin measures against the last event
 * kept. rebase_after_removals ties the parts together: it turns the cuts from merged_removals into
 * kept pieces and asks position_at for the pointer at both ends of each piece.
 */
#include "core/pointer/track.hpp"

#include "core/json/write.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace velmox_core::pointer {

char const* event_kind_name(EventKind kind)
{
    switch (kind) {
    case EventKind::Move:
        return "move";
    case EventKind::Down:
        return "down";
    case EventKind::Up:
        return "up";
    case EventKind::Scroll:
        return "scroll";
    }
    // Reached only for a value outside the enum, which then reads as a move.
    return "move";
}

static double distance(Event const& a, Event const& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

Track Track::thin(double min_interval, double min_distance) const
{
    Track result;
    for (auto const& event : events) {
        // Measured from the last event kept, not the last one seen, so a slow drift adds up until
        // it counts. With an interval of 0.03 and a resting pointer, moves at 0, 0.01, 0.02 and
        // 0.04 leave those at 0 and 0.04.
        bool keep = event.k != EventKind::Move || result.events.empty()
            || event.t - result.events.back().t >= min_interval
            || distance(event, result.events.back()) >= min_distance;
        if (keep)
            result.events.push_back(event);
    }
    return result;
}

std::optional<Position> Track::position_at(double time) const
{
    if (events.empty())
        return std::nullopt;
    if (time <= events.front().t)
        return Position { events.front().x, events.front().y };
    if (time >= events.back().t)
        return Position { events.back().x, events.back().y };
    // Here time lies strictly between the first and last event, so both neighbours exist. Events
    // at 1 (x 0) and 3 (x 10) give x 2.5 at time 1.5.
    auto later = std::upper_bound(events.begin(), events.end(), time, [](double t, Event const& event) { return t < event.t; });
    auto const& after = *later;
    auto const& before = *(later - 1);
    double span = after.t - before.t;
    if (span <= std::numeric_limits<double>::epsilon())
        return Position { after.x, after.y };
    double fraction = (time - before.t) / span;
    return Position { before.x + (after.x - before.x) * fraction, before.y + (after.y - before.y) * fraction };
}

// Removed ranges this close together, or this short, are one range or none: a cut of less
// than a millisecond is an artefact of the editor's rounding, not an edit.
static constexpr double removal_tolerance = 0.001;

// Needs start <= end, as std::clamp demands. Within 0 to 10, the removals (4, 2), (3, 5) and (12,
// 15) become one range, 2 to 5: the first is turned round, the second overlaps it and the third
// shrinks to nothing.
static std::vector<TimeRange> merged_removals(std::vector<TimeRange> const& removed, double start, double end)
{
    std::vector<TimeRange> ranges;
    for (auto [a, b] : removed) {
        if (a > b)
            std::swap(a, b);
        a = std::clamp(a, start, end);
        b = std::clamp(b, start, end);
        if (b - a < removal_tolerance)
            continue;
        ranges.emplace_back(a, b);
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](TimeRange const& l, TimeRange const& r) { return l.first < r.first; });
    std::vector<TimeRange> merged;
    for (auto const& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + removal_tolerance) {
            // A range that lies inside the previous one must not shorten it.
            merged.back().second = std::max(merged.back().second, range.second);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

Track Track::rebase_after_removals(std::vector<TimeRange> const& removed, double start, double end) const
{
    Track result;
    if (removed.empty()) {
        for (auto const& event : events) {
            if (event.t >= start && event.t <= end)
                result.events.push_back({ event.t - start, event.x, event.y, event.k });
        }
        return result;
    }
    std::vector<TimeRange> kept;
    double cursor = start;
    for (auto const& [a, b] : merged_removals(removed, start, end)) {
        if (a > cursor)
            kept.emplace_back(cursor, a);
        cursor = std::max(cursor, b);
    }
    if (cursor < end)
        kept.emplace_back(cursor, end);

    double offset = 0;
    for (auto const& [a, b] : kept) {
        if (auto position = position_at(a))
            result.events.push_back({ offset, position->x, position->y, EventKind::Move });
        for (auto const& event : events) {
            // offset is the length kept so far: with 2 to 5 cut from 0 to 10, an event at 6 lands
            // at 2 + (6 - 5) = 3.
            if (event.t >= a && event.t <= b)
                result.events.push_back({ offset + (event.t - a), event.x, event.y, event.k });
        }
        // This move and the next piece's first one get the same time, so the pointer jumps there
        // instead of gliding across the cut.
        if (auto position = position_at(b))
            result.events.push_back({ offset + (b - a), position->x, position->y, EventKind::Move });
        offset += b - a;
    }
    return result;
}

std::string Track::to_json() const
{
    std::string out;
    out.reserve(32 + events.size() * 48);
    json::Writer writer(out);
    writer.begin_object();
    writer.member("v", v);
    writer.key("events");
    writer.begin_array();
    for (auto const& event : events) {
        writer.begin_object();
        writer.member("t", event.t);
        writer.member("x", event.x);
        writer.member("y", event.y);
        writer.member("k", event_kind_name(event.k));
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return out;
}

std::vector<Event> press_events(std::vector<Event> const& events)
{
    std::vector<Event> presses;
    std::ranges::copy_if(events, std::back_inserter(presses), [](Event const& event) { return event.k == EventKind::Down; });
    return presses;
}

}
