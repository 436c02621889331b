#include "editor/export/pointer_track.hpp"

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "editor/protocol/payload.hpp"

namespace velmox_editor::export_ {

namespace json = velmox_core::json;

namespace {

constexpr auto report = json::Positions::Report;

constexpr json::Variant<EventKind> event_kinds[] = {
    { "move", EventKind::Move },
    { "down", EventKind::Down },
    { "up", EventKind::Up },
    { "scroll", EventKind::Scroll },
};

velmox::Result<Event> read_event(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "t", "x", "y", "k" };
    auto record = TRY(protocol::read_payload(value, "struct Event", fields, report));
    // A member of the wrong kind is met in the text before a missing one is noticed at
    // the closing brace, so types are checked first and absences after, in t, x, y, k order.
    Event event;
    if (auto const* t = record.field("t"))
        event.t = TRY(json::read_f64(*t, report));
    if (auto const* x = record.field("x"))
        event.x = TRY(json::read_f64(*x, report));
    if (auto const* y = record.field("y"))
        event.y = TRY(json::read_f64(*y, report));
    if (auto const* k = record.field("k"))
        event.k = TRY(json::read_variant<EventKind>(*k, event_kinds, report));
    for (auto name : fields)
        TRY(record.required(name));
    return event;
}

}

velmox::Result<Track> parse_pointer_track(std::string_view text)
{
    auto value = TRY(json::parse(text, { .duplicates = json::Duplicates::Keep }));
    static constexpr std::string_view fields[] = { "v", "events" };
    auto record = TRY(protocol::read_payload(value, "struct Track", fields, report));
    Track track;
    if (auto const* version = record.field("v"))
        track.v = TRY(json::read_integer<std::uint32_t>(*version, report));
    auto const* events = TRY(record.required("events"));
    track.events = TRY(protocol::read_list(*events, read_event, report));
    return track;
}

}
