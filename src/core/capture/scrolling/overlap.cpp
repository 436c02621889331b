/*
 * Scores a trial offset between two frames by sampling a sparse grid over the rows they would
 * share. overlap_score picks the rows, then the columns, and at each grid point asks first whether
 * the previous frame has texture there and only then whether the next frame shows the same pixel.
 * Both frames are only read, so many offsets can be tried on one pair.
 */
#include "core/capture/scrolling/overlap.hpp"

#include <algorithm>

namespace velmox_core::capture::scrolling {

static std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}

// Mean absolute difference of the first `bytes` bytes of two pixels.
static std::uint64_t mean_difference(std::uint8_t const* a, std::uint8_t const* b, std::uint32_t bytes)
{
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < bytes; ++i)
        sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    // Integer division rounds down, so for four-byte pixels a sum of 19 still gives 4 and a sum of
    // 39 gives 9. `bytes` must not be 0.
    return sum / bytes;
}

OverlapScore overlap_score(ScrollFrame const& previous, ScrollFrame const& next, std::uint64_t offset,
    RowDirection direction, std::optional<RowWindow> window)
{
    std::uint64_t overlap = saturating_sub(previous.height, offset);
    if (overlap < 2)
        return {};

    std::uint64_t from;
    std::uint64_t to;
    if (window) {
        from = std::min(overlap, window->from);
        to = std::min(overlap, window->to);
    } else {
        std::uint64_t margin = std::max<std::uint64_t>(overlap / 10, 1);
        from = margin;
        to = saturating_sub(overlap, margin);
    }
    // An empty window, or an overlap of 2 rows whose margins of 1 leave nothing, falls back to the
    // whole overlap.
    if (to <= from) {
        from = 0;
        to = overlap;
    }
    // Without a window, an overlap of 600 rows gives rows 60 to 540 and a step of 5, so 96 rows
    // are read.
    std::uint64_t row_step = std::max<std::uint64_t>((to - from) / 90, 1);

    std::uint64_t width = previous.width;
    std::uint64_t column_margin = std::max<std::uint64_t>(width / 12, 1);
    std::uint64_t inner = saturating_sub(saturating_sub(width, column_margin), column_margin);
    std::uint64_t column_step = std::max<std::uint64_t>(inner / 88, 1);
    std::uint64_t look_ahead = std::min<std::uint64_t>(column_step, 4);
    std::uint32_t previous_bytes = previous.bytes_per_pixel();
    std::uint32_t common_bytes = std::min(previous_bytes, next.bytes_per_pixel());

    std::uint64_t samples = 0;
    std::uint64_t matches = 0;
    for (std::uint64_t r = from; r < to; r += row_step) {
        std::uint64_t previous_row = direction == RowDirection::Below ? r + offset : r;
        std::uint64_t next_row = direction == RowDirection::Below ? r : r + offset;
        // Frames of one capture share their size; a caller's mismatched pair is only
        // compared where both have pixels.
        if (next_row >= next.height)
            break;
        for (std::uint64_t c = column_margin; c < column_margin + inner; c += column_step) {
            if (c >= next.width)
                break;
            auto const* here = previous.pixel(c, previous_row);
            auto const* ahead = previous.pixel(std::min(c + look_ahead, width - 1), previous_row);
            if (mean_difference(here, ahead, previous_bytes) < 10)
                continue;
            ++samples;
            if (mean_difference(here, next.pixel(c, next_row), common_bytes) <= 4)
                ++matches;
        }
    }
    // Returning early avoids a division by zero; the fraction of 0 then reads as no match.
    if (samples == 0)
        return {};
    return { samples, double(matches) / double(samples) };
}

}
