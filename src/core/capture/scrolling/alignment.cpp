/*
 * Finds how far content scrolled between two frames by scoring trial overlaps, and tells whether a
 * band at an edge stayed still. The search scores spaced offsets, rescans every offset around the
 * best, then compares the winner with its strongest distant rival from the first pass. The sticky
 * test takes the resulting alignment and compares edge bands unmoved and moved.
 */
#include "core/capture/scrolling/alignment.hpp"

#include <algorithm>
#include <compare>
#include <fmt/format.h>
#include <vector>

namespace velmox_core::capture::scrolling {

namespace {

struct Candidate {
    double fraction = 0;
    std::uint64_t offset = 0;
    RowDirection direction = RowDirection::Below;
};

// Enough compared pixels for a fraction to mean something.
constexpr std::uint64_t minimum_samples = 24;
// A trusted seam with a runner-up this close is ambiguous.
constexpr double required_separation = 0.055;

constexpr char const* not_enough_detail = "scrolling viewport does not contain enough stable detail to verify a seam";

void order_best_first(std::vector<Candidate>& candidates)
{
    // The stable sort keeps search order among equal fractions, so the smaller offset wins, and
    // Below wins over Above. strong_order is a total order over doubles, which keeps the
    // comparison valid for any value.
    std::stable_sort(candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
        return std::strong_order(a.fraction, b.fraction) > 0;
    });
}

}

velmox::Result<Alignment> find_alignment(ScrollFrame const& previous, ScrollFrame const& next, std::optional<RowDirection> established)
{
    // For a height of 900 the shifts run from 18 to 765 in steps of 5. The lower limits matter for
    // small frames: at 40 rows the range is 2 to 34 in steps of 1.
    std::uint64_t h = previous.height;
    std::uint64_t min_shift = std::max<std::uint64_t>(h / 50, 2);
    std::uint64_t max_shift = std::max<std::uint64_t>(17 * h / 20, min_shift + 1);
    std::uint64_t step = std::max<std::uint64_t>(h / 180, 1);

    std::vector<RowDirection> directions;
    if (established)
        directions = { *established };
    else
        directions = { RowDirection::Below, RowDirection::Above };

    std::vector<Candidate> coarse;
    for (auto direction : directions) {
        for (std::uint64_t offset = min_shift; offset <= max_shift; offset += step) {
            auto score = overlap_score(previous, next, offset, direction);
            if (score.samples >= minimum_samples)
                coarse.push_back({ score.fraction, offset, direction });
        }
    }
    if (coarse.empty())
        return velmox::fail(not_enough_detail);
    order_best_first(coarse);

    auto best = coarse.front();
    // Rescans one step either side: at height 900 a best of 118 gives 113 to 123, while a best of
    // 18 is clamped to 18 to 23. The comparison before subtracting keeps the unsigned value from
    // wrapping.
    std::uint64_t fine_from = std::max(best.offset > step ? best.offset - step : 0, min_shift);
    std::uint64_t fine_to = std::min(best.offset + step, max_shift);
    std::vector<Candidate> fine;
    for (std::uint64_t offset = fine_from; offset <= fine_to; ++offset) {
        auto score = overlap_score(previous, next, offset, best.direction);
        if (score.samples >= minimum_samples)
            fine.push_back({ score.fraction, offset, best.direction });
    }
    if (fine.empty())
        return velmox::fail(not_enough_detail);
    order_best_first(fine);
    auto chosen = fine.front();

    // Offsets next to the chosen one match partly because of it; only a match elsewhere
    // (or the other way) says the content repeats.
    double runner_up = 0;
    // The list is sorted, so the first candidate that qualifies is the strongest rival. At height
    // 900 it must lie more than 10 rows away or point the other way; if none does, the runner-up
    // stays 0.
    for (auto const& candidate : coarse) {
        std::uint64_t distance = candidate.offset > chosen.offset ? candidate.offset - chosen.offset : chosen.offset - candidate.offset;
        if (candidate.direction != chosen.direction || distance > 2 * step) {
            runner_up = candidate.fraction;
            break;
        }
    }
    // A best of 0.80 against 0.76 is separated by 0.04 and fails. A best below the accepted
    // fraction skips this test and is returned with its low score, so the caller must check the
    // score.
    if (chosen.fraction >= accepted_seam_fraction && chosen.fraction - runner_up < required_separation) {
        return velmox::fail(fmt::format("scrolling overlap is ambiguous ({:.0f}% match with only {:.0f}% separation); nothing was saved",
            chosen.fraction * 100, std::max(chosen.fraction - runner_up, 0.0) * 100));
    }
    return Alignment { chosen.offset, chosen.fraction, chosen.direction };
}

bool seam_is_sticky(ScrollFrame const& previous, ScrollFrame const& next, Alignment const& alignment)
{
    // At height 900 and offset 300, the band is 112 rows and the overlap 600. The unmoved windows
    // are rows 0 to 112 and 788 to 900; the moved ones are 0 to 112 and 488 to 600, counted within
    // the overlap.
    std::uint64_t h = previous.height;
    std::uint64_t band = std::max<std::uint64_t>(h / 8, 2);
    std::uint64_t f = alignment.offset;
    std::uint64_t overlap = h > f ? h - f : 0;

    auto still_top = overlap_score(previous, next, 0, RowDirection::Below, RowWindow { 0, band });
    auto still_bottom = overlap_score(previous, next, 0, RowDirection::Below, RowWindow { h > band ? h - band : 0, h });
    auto moved_top = overlap_score(previous, next, f, alignment.direction, RowWindow { 0, std::min(overlap, band) });
    auto moved_bottom = overlap_score(previous, next, f, alignment.direction, RowWindow { overlap > band ? overlap - band : 0, overlap });

    // A band must match well in place and clearly worse when moved. Scores of 0.95 still and 0.40
    // moved count as sticky; 0.95 for both, as with a plain background, does not.
    auto stayed = [](OverlapScore still, OverlapScore moved) {
        return still.fraction >= 0.78 && still.samples >= 12 && still.fraction - moved.fraction > 0.18;
    };
    return stayed(still_top, moved_top) || stayed(still_bottom, moved_bottom);
}

}
