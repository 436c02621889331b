#include "core/pointer/track.hpp"
#include "core/record/recording.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmox_core::pointer {
namespace {

using K = EventKind;

TEST(PointerTrack, ThinKeepsClicksAndMovesThatAreLateOrFar)
{
    Track raw { 1, {
        { 0.000, 10, 10, K::Move }, // first: kept though nothing is before it
        { 0.010, 10.5, 10, K::Move }, // soon and near: dropped
        { 0.020, 20, 10, K::Down }, // clicks always stay
        { 0.030, 21, 10, K::Move }, // 0.01 s and 1 point after the click: dropped
        { 0.040, 25, 10, K::Move }, // 5 points from the click: kept
        { 0.080, 26, 10, K::Move }, // 0.04 s after the last kept: kept
        { 0.090, 26, 10, K::Scroll },
        { 0.091, 26, 10, K::Up },
    } };
    auto thinned = raw.thin(0.033, 3);
    std::vector<Event> const expected = { raw.events[0], raw.events[2], raw.events[4], raw.events[5], raw.events[6], raw.events[7] };
    EXPECT_EQ(thinned.events, expected);
    EXPECT_EQ(thinned.v, 1u);
    EXPECT_TRUE(Track {}.thin(0.033, 3).events.empty());
}

TEST(PointerTrack, PositionAtInterpolatesAndHoldsTheEnds)
{
    Track track { 1, { { 1, 0, 0, K::Move }, { 2, 10, 20, K::Down }, { 2, 30, 40, K::Up }, { 4, 50, 60, K::Move } } };
    struct Case {
        double t;
        std::optional<Position> position;
    };
    Case const cases[] = {
        { 0, Position { 0, 0 } },
        { 1.5, Position { 5, 10 } },
        // Two events at one time: the later's position.
        { 2, Position { 30, 40 } },
        { 3, Position { 40, 50 } },
        { 9, Position { 50, 60 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(track.position_at(c.t), c.position) << c.t;
    EXPECT_EQ(Track {}.position_at(1), std::nullopt);
    Track one { 1, { { 3, 7, 8, K::Down } } };
    for (double t : { 0.0, 3.0, 100.0 })
        EXPECT_EQ(one.position_at(t), (Position { 7, 8 }));
}

TEST(PointerTrack, RebaseCutsTheRemovedRangesOut)
{
    Track track { 1, { { 0, 0, 0, K::Move }, { 3, 30, 0, K::Down }, { 5, 50, 0, K::Move }, { 8, 80, 0, K::Up }, { 12, 120, 0, K::Move } } };
    // (5, 4) is given backwards and (4.0005, 6) starts within a millisecond of its end: one cut (4, 6).
    auto rebased = track.rebase_after_removals({ { 5, 4 }, { 4.0005, 6 } }, 2, 10);
    std::vector<Event> const expected = {
        { 0, 20, 0, K::Move }, // segment (2, 4) starts
        { 1, 30, 0, K::Down },
        { 2, 40, 0, K::Move }, // ... and ends
        { 2, 60, 0, K::Move }, // segment (6, 10) starts at output time 2
        { 4, 80, 0, K::Up },
        { 6, 100, 0, K::Move },
    };
    EXPECT_EQ(rebased.events, expected);

    auto kept = track.rebase_after_removals({}, 3, 8);
    std::vector<Event> const plain = { { 0, 30, 0, K::Down }, { 2, 50, 0, K::Move }, { 5, 80, 0, K::Up } };
    EXPECT_EQ(kept.events, plain);

    // A cut shorter than a millisecond after clipping is no cut.
    auto tiny = track.rebase_after_removals({ { 9.9995, 11 } }, 2, 10);
    EXPECT_EQ(tiny.events.front(), (Event { 0, 20, 0, K::Move }));
    EXPECT_EQ(tiny.events.back(), (Event { 8, 100, 0, K::Move }));
    EXPECT_TRUE(track.rebase_after_removals({ { 0, 20 } }, 2, 10).events.empty());
}

TEST(PointerTrack, JsonIsCompactWithShortestNumbers)
{
    Track track { 1, { { 0.1, 20, 10.5, K::Down }, { 1e-7, 0, 0, K::Scroll }, { 0.5, std::nan(""), 1, K::Up }, { 2, 3, 4, K::Move } } };
    EXPECT_EQ(track.to_json(),
        R"({"v":1,"events":[{"t":0.1,"x":20.0,"y":10.5,"k":"down"},{"t":1e-7,"x":0.0,"y":0.0,"k":"scroll"},)"
        R"({"t":0.5,"x":null,"y":1.0,"k":"up"},{"t":2.0,"x":3.0,"y":4.0,"k":"move"}]})");
    EXPECT_EQ(Track {}.to_json(), R"({"v":1,"events":[]})");
}

TEST(PointerTrack, EventsInRegionKeepTheEdgesAndScale)
{
    std::vector<Event> const events = {
        { 0, 99, 50, K::Move },   // left of the region
        { 1, 100, 50, K::Down },  // on its left edge
        { 2, 201, 101, K::Up },   // on its right and bottom edges
        { 3, 150, 102, K::Move }, // below it
    };
    auto inside = record::events_in_region(events, { 100, 50, 101, 51 }, 2);
    std::vector<Event> const expected = { { 1, 0, 0, K::Down }, { 2, 202, 102, K::Up } };
    EXPECT_EQ(inside, expected);
    EXPECT_EQ(record::pointer_track_path("/tmp/capture.mp4"), "/tmp/capture.pointer.json");
}

}
}
