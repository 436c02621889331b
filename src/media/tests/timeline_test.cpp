/*
 * Checks the timeline arithmetic against values worked out by hand. A small builder turns a trim,
 * cuts and a speed into an export spec, and tables of cases pass it to build_media_timeline to
 * compare the segments, durations and errors that come back. The two mappings from output time to
 * source time have tests of their own because they differ on a border between segments:
 * source_time stays in the earlier piece and picture_time moves to the later one.
 */
#include "media/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmox_media;

namespace {

// 10 s long with video and audio, so a trim or cut reaching past 10 has to be clipped.
SourceFacts const ten_seconds { 10, true, true, 1920, 1080 };

ExportSpec spec_with(std::optional<RangeSpec> trim, std::vector<RangeSpec> cuts, double speed = 1)
{
    ExportSpec spec;
    spec.trim = trim;
    spec.cuts = std::move(cuts);
    spec.filters.speed = speed;
    return spec;
}

TEST(MediaTimeline, KeptPieces)
{
    struct Case {
        char const* what;
        ExportSpec spec;
        std::vector<TimelineSegment> segments;
        double duration;
    };
    // Segments read source start, source end, output start, output end. Trimming to 2 … 8 and
    // cutting 4 … 5 keeps 2 … 4 and 5 … 8; the second piece starts at output 2, where the first
    // ends, and the total is 2 + 3 = 5.
    Case const cases[] = {
        { "whole source", spec_with(std::nullopt, {}), { { 0, 10, 0, 10 } }, 10 },
        { "trim and cut", spec_with(RangeSpec { 2, 8 }, { { 4, 5 } }), { { 2, 4, 0, 2 }, { 5, 8, 2, 5 } }, 5 },
        { "reversed cut", spec_with(RangeSpec { 2, 8 }, { { 5, 4 } }), { { 2, 4, 0, 2 }, { 5, 8, 2, 5 } }, 5 },
        { "cut too short to count", spec_with(std::nullopt, { { 3, 3.0005 } }), { { 0, 10, 0, 10 } }, 10 },
        // 2.0005 starts within the merge tolerance of the first cut's end.
        { "cuts merge", spec_with(std::nullopt, { { 2.0005, 3 }, { 1, 2 } }), { { 0, 1, 0, 1 }, { 3, 10, 1, 8 } }, 8 },
        { "trim beyond the source", spec_with(RangeSpec { -1, 12 }, {}), { { 0, 10, 0, 10 } }, 10 },
        { "cut beyond the trim", spec_with(RangeSpec { 2, 8 }, { { 7, 9 } }), { { 2, 7, 0, 5 } }, 5 },
        { "speed 2", spec_with(RangeSpec { 2, 8 }, { { 4, 5 } }, 2), { { 2, 4, 0, 1 }, { 5, 8, 1, 2.5 } }, 2.5 },
        { "speed 0 plays at 0.05", spec_with(RangeSpec { 0, 1 }, {}, 0), { { 0, 1, 0, 20 } }, 20 },
        { "speed -3 plays at 0.05", spec_with(RangeSpec { 0, 1 }, {}, -3), { { 0, 1, 0, 20 } }, 20 },
        { "speed 50 plays at 20", spec_with(std::nullopt, {}, 50), { { 0, 10, 0, 0.5 } }, 0.5 },
        { "speed near 1 is 1", spec_with(std::nullopt, {}, 1.00005), { { 0, 10, 0, 10 } }, 10 },
    };
    for (auto const& c : cases) {
        auto timeline = build_media_timeline(ten_seconds, c.spec);
        // These two checks must end the test on failure, because the lines below dereference the
        // result and index its segments by the expected count.
        ASSERT_TRUE(timeline) << c.what << ": " << timeline.error().message;
        ASSERT_EQ(timeline->segments.size(), c.segments.size()) << c.what;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            auto const& got = timeline->segments[i];
            auto const& want = c.segments[i];
            EXPECT_DOUBLE_EQ(got.source_start, want.source_start) << c.what << " segment " << i;
            EXPECT_DOUBLE_EQ(got.source_end, want.source_end) << c.what << " segment " << i;
            EXPECT_DOUBLE_EQ(got.output_start, want.output_start) << c.what << " segment " << i;
            EXPECT_DOUBLE_EQ(got.output_end, want.output_end) << c.what << " segment " << i;
        }
        EXPECT_DOUBLE_EQ(timeline->duration, c.duration) << c.what;
        EXPECT_EQ(timeline->width, 1920);
        EXPECT_EQ(timeline->height, 1080);
    }
}

TEST(MediaTimeline, Failures)
{
    auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* what;
        SourceFacts source;
        ExportSpec spec;
        MediaError error;
    };
    // The cuts 1 … 5 and 5 … 9 are clipped to 2 … 5 and 5 … 8 and merge into 2 … 8, the whole
    // window. An empty or reversed window keeps nothing even without a cut, so it gives the same
    // error.
    Case const cases[] = {
        { "unknown duration", { nan, true, false, 10, 10 }, spec_with(std::nullopt, {}), { 3, "source duration is unavailable" } },
        { "zero duration", { 0, true, false, 10, 10 }, spec_with(std::nullopt, {}), { 3, "source duration is unavailable" } },
        { "cuts cover the window", ten_seconds, spec_with(RangeSpec { 2, 8 }, { { 1, 5 }, { 5, 9 } }), { 4, "removed ranges leave no media" } },
        { "empty trim window", ten_seconds, spec_with(RangeSpec { 6, 6 }, {}), { 4, "removed ranges leave no media" } },
        { "reversed trim window", ten_seconds, spec_with(RangeSpec { 6, 3 }, {}), { 4, "removed ranges leave no media" } },
        { "no video", { 10, false, true, 0, 0 }, spec_with(std::nullopt, {}), { 2, "source has no video track" } },
    };
    for (auto const& c : cases) {
        auto timeline = build_media_timeline(c.source, c.spec);
        ASSERT_FALSE(timeline) << c.what;
        EXPECT_EQ(timeline.error(), c.error) << c.what;
    }
}

TEST(MediaTimeline, SourceTime)
{
    // Written by hand, so that source_time is tested without the builder. Source 4 … 5 is missing,
    // which is why output 2.5 reads source 5.5.
    std::vector<TimelineSegment> const segments { { 2, 4, 0, 2 }, { 5, 8, 2, 5 } };
    struct Case {
        bool ping_pong;
        double output;
        double duration;
        double source;
    };
    Case const cases[] = {
        { false, 0, 5, 2 },
        { false, 1, 5, 3 },
        // The border between two segments belongs to the earlier one.
        { false, 2, 5, 4 },
        { false, 2.5, 5, 5.5 },
        { false, 7, 5, 8 },
        // Ping-pong plays backwards past the end: 2 × 5 − 7 = 3, one second into the second piece.
        { true, 7, 5, 6 },
        // Back past the start it holds the first picture.
        { true, 11, 5, 2 },
    };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(source_time(c.ping_pong, segments, c.output, c.duration), c.source) << c.output << " ping-pong " << c.ping_pong;
    // Ping-pong over one plain segment of 2 s: output 3 reads effective time 1.
    EXPECT_DOUBLE_EQ(source_time(true, { { 0, 2, 0, 2 } }, 3, 2), 1);
    // Without segments there is nothing to map to, and the answer is 0.
    EXPECT_DOUBLE_EQ(source_time(false, {}, 3, 2), 0);
}

TEST(MediaTimeline, PictureTimeAndFrameCount)
{
    // At speed 2 the pieces 2 … 4 and 5 … 8 take output 0 … 1 and 1 … 2.5.
    auto timeline = *build_media_timeline(ten_seconds, spec_with(RangeSpec { 2, 8 }, { { 4, 5 } }, 2));
    // A picture on the border is the first of the later piece, as a player shows it.
    EXPECT_DOUBLE_EQ(picture_time(timeline, 1), 5);
    // Half an output second covers one source second: 2 + 0.5 × 2 = 3.
    EXPECT_DOUBLE_EQ(picture_time(timeline, 0.5), 3);
    EXPECT_DOUBLE_EQ(picture_time(timeline, 1.25), 5.5);
    // Past the end the last piece is used: 5 + (9 − 1) × 2 = 21 is held at that piece's end, 8.
    EXPECT_DOUBLE_EQ(picture_time(timeline, 9), 8);

    EXPECT_EQ(output_frame_count(5), 150);
    // The excess is 3e-8 of a frame, below the 1e-6 that the count forgives.
    EXPECT_EQ(output_frame_count(5 + 1e-9), 150);
    // 5.01 × 30 = 150.3, and a started frame counts as a whole one.
    EXPECT_EQ(output_frame_count(5.01), 151);
    EXPECT_EQ(output_frame_count(0.001), 1);
}

}
