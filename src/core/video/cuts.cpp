/*
 * Turns the caller's removed ranges into sorted, separate ranges inside the trim window: each pair
 * is put in order, clipped, dropped when too short, sorted by start and merged with its neighbour.
 */
#include "core/video/video.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmox_core::video {

// Ranges closer than this are one range; pieces shorter than this are dropped.
static constexpr double epsilon = 0.001;

std::vector<Trim> normalize_cuts(std::optional<Trim> const& trim, std::span<Trim const> cuts)
{
    auto window = trim.value_or(Trim { 0, std::numeric_limits<double>::infinity() });
    std::vector<Trim> kept;
    for (auto const& cut : cuts) {
        if (!std::isfinite(cut.start) || !std::isfinite(cut.end))
            continue;
        // A reversed cut counts as the same range: 5 to 2 in a window starting at 3 becomes 3 to
        // 5.
        auto a = std::max(std::min(cut.start, cut.end), window.start);
        auto b = std::min(std::max(cut.start, cut.end), window.end);
        if (std::max(b - a, 0.0) >= epsilon)
            kept.push_back({ a, b });
    }
    std::ranges::stable_sort(kept, [](Trim const& left, Trim const& right) {
        return std::strong_order(left.start, right.start) < 0;
    });

    std::vector<Trim> merged;
    for (auto const& range : kept) {
        if (!merged.empty() && range.start <= merged.back().end + epsilon) {
            // The larger end wins, so 3 to 5 inside 2 to 8 still ends at 8.
            merged.back().end = std::max(merged.back().end, range.end);
            continue;
        }
        merged.push_back(range);
    }
    return merged;
}

}
