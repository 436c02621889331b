// libFuzzer target for the pointer track beside a recording: any text either fails with a
// message or gives a track that the export's cursor effects can use.

#include "core/fuzz/check.hpp"
#include "editor/export/pointer_track.hpp"

#include <cstdint>
#include <string_view>

using namespace velmox_editor::export_;
using velmox_fuzz::check;
using velmox_fuzz::text;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto track = parse_pointer_track(text(data, size));
    if (!track) {
        check(!track.error().message.empty());
        return 0;
    }
    // What a recording export does with it: thin it, cut the removed ranges out, and ask
    // where the pointer was, here at each event's own time and just around it.
    auto thinned = track->thin(1.0 / 60, 2);
    check(thinned.events.size() <= track->events.size());
    auto const& events = track->events;
    double const end = events.empty() ? 1 : events.back().t;
    auto rebased = thinned.rebase_after_removals({ { end / 3, end / 2 } }, end / 10, end);
    for (auto const& event : events) {
        for (double time : { event.t, event.t - 0.5, event.t + 0.5 }) {
            (void)track->position_at(time);
            (void)rebased.position_at(time);
        }
    }
    check(track->position_at(0).has_value() == !events.empty());
    return 0;
}
