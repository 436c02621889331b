/*
 * Builds one tall image by scrolling, capturing and matching until a capture shows no movement.
 * Each pass compares the new frame with the previous one, cuts out the rows the match says are new
 * and keeps them as a strip; the strips are joined to the first viewport only after the loop ends.
 * grown_height checks the size before a strip is copied, so the final byte count cannot wrap.
 */
#include "core/capture/scrolling/scrolling.hpp"

#include "core/capture/scrolling/alignment.hpp"
#include "core/capture/scrolling/frame.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>

namespace velmox_core::capture::scrolling {

namespace {

constexpr char const* log_target = "velmox_core::capture::scrolling";

constexpr std::chrono::milliseconds settle_time { 360 };
// At or above this match at offset 0 the page did not move: its end was reached.
constexpr double unchanged_fraction = 0.96;
constexpr std::uint64_t max_segments = 60;
constexpr std::uint64_t max_rows = 100000;
constexpr std::uint64_t max_bytes = 512ull * 1024 * 1024;

// Scrolling by about two thirds of the selection leaves a third of it to match on.
std::int32_t scroll_amount(double selection_height)
{
    // A selection 900 high gives 612, returned as -612 to scroll down. The negated test below also
    // catches NaN, and tiny selections still scroll by 1.
    double rounded = std::round(0.68 * selection_height);
    if (!(rounded >= 1))
        return -1;
    if (rounded > double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::min() + 1;
    return -std::int32_t(rounded);
}

std::string percent(double fraction)
{
    return fmt::format("{:.0f}", fraction * 100);
}

}

velmox::Result<std::uint64_t> grown_height(std::uint64_t stitched_height, std::uint64_t rows, std::uint64_t bytes_per_row)
{
    // Each test comes before the arithmetic it guards, so neither the sum nor the product can
    // wrap; a row size of 0 skips the division.
    if (stitched_height > std::numeric_limits<std::uint64_t>::max() - rows)
        return velmox::fail("scrolling capture height overflow");
    std::uint64_t new_height = stitched_height + rows;
    if (bytes_per_row != 0 && new_height > std::numeric_limits<std::uint64_t>::max() / bytes_per_row)
        return velmox::fail("scrolling capture byte-size overflow");
    // Wide pages meet the byte limit first: at 10240 bytes per row, 52428 rows are the most that
    // fit in 512 MiB.
    if (new_height > max_rows || new_height * bytes_per_row > max_bytes)
        return velmox::fail(fmt::format("scrolling page exceeds Velmox's safe capture limit ({} px or {} MB); nothing was saved", max_rows, max_bytes / (1024 * 1024)));
    return new_height;
}

velmox::Result<ScrollingCapture> capture_scrolling(FirstViewport first, ScrollSource& source)
{
    auto previous = TRY(read_frame_pixels(std::move(first.image)));
    // A copy, because `previous` is replaced by each later frame while the first viewport is
    // needed whole at the end.
    std::vector<std::uint8_t> first_bytes = previous.pixels;
    std::vector<std::vector<std::uint8_t>> strips;
    std::vector<ScrollSeam> seams;
    std::uint64_t stitched_height = previous.height;
    std::optional<RowDirection> direction;
    std::uint64_t k = 1;

    auto const& selection = first.selection;
    std::int32_t amount = scroll_amount(selection.height);
    double centre_x = selection.x + selection.width * 0.5;
    double centre_y = selection.y + selection.height * 0.5;

    for (;;) {
        TRY(source.scroll(centre_x, centre_y, amount));
        source.settle(settle_time);
        auto image = TRY_CONTEXT(source.read_viewport(), fmt::format("could not capture scrolling segment {}", k + 1));
        auto next = TRY(read_frame_pixels(std::move(image)));
        if (!next.same_layout(previous))
            return velmox::fail("scrolling content changed pixel format or viewport size while capturing; nothing was saved");

        // Tested before the alignment, so an unmoved page ends the loop instead of adding a seam.
        // When this happens on the first pass, `seams` stays empty and the capture fails below.
        if (overlap_score(previous, next, 0, RowDirection::Below).fraction >= unchanged_fraction)
            break;

        auto alignment = TRY(find_alignment(previous, next, direction));
        bool sticky = seam_is_sticky(previous, next, alignment);
        direction = alignment.direction;
        if (alignment.score < accepted_seam_fraction)
            return velmox::fail(fmt::format("could not verify scrolling seam {} (only {}% of textured pixels matched); nothing was saved", k, percent(alignment.score)));

        std::uint64_t f = alignment.offset;
        std::uint64_t new_height = TRY(grown_height(stitched_height, f, next.bytes_per_row));

        std::uint64_t strip_bytes = f * next.bytes_per_row;
        // The new rows are the frame's last f when the content moved up and its first f when it
        // moved down. With 900 rows and an offset of 600, Below takes rows 300 to 899.
        auto strip_start = *direction == RowDirection::Below ? next.pixels.end() - std::ptrdiff_t(strip_bytes) : next.pixels.begin();
        strips.emplace_back(strip_start, strip_start + std::ptrdiff_t(strip_bytes));

        // Records the height before the strip is added: 900-row viewports moving 600 rows give
        // seams at 900 and 1500.
        seams.push_back({ stitched_height, alignment.score, sticky });
        velmox::log::debug(log_target, "seam {} at row {}: moved {} rows, {}% matched{}", k, stitched_height, f, percent(alignment.score), sticky ? ", sticky" : "");
        source.moved(f);
        stitched_height = new_height;
        // Has to come after the strip is copied, since `next` gives up its pixels here.
        previous = std::move(next);
        ++k;
        // k counts the first viewport too, so the 59th seam brings it to 60 and ends in failure.
        if (k >= max_segments)
            return velmox::fail(fmt::format("scrolling page did not reach its end after {} segments; nothing was saved", max_segments));
    }

    if (seams.empty())
        return velmox::fail("the selected content did not scroll. Start at the top, keep the selection inside one browser window or scrollable area, and ensure Velmox can send input events");

    std::uint64_t expected = stitched_height * previous.bytes_per_row;
    std::vector<std::uint8_t> stitched;
    stitched.reserve(expected);
    if (*direction == RowDirection::Below) {
        stitched.insert(stitched.end(), first_bytes.begin(), first_bytes.end());
        for (auto const& strip : strips)
            stitched.insert(stitched.end(), strip.begin(), strip.end());
    } else {
        // The latest strip holds the topmost rows, so strips go in newest first and the first
        // viewport comes last.
        for (auto strip = strips.rbegin(); strip != strips.rend(); ++strip)
            stitched.insert(stitched.end(), strip->begin(), strip->end());
        stitched.insert(stitched.end(), first_bytes.begin(), first_bytes.end());
    }
    if (stitched.size() != expected)
        return velmox::fail(fmt::format("internal scrolling stitch size mismatch: expected {} bytes, assembled {}", expected, stitched.size()));

    Image image { previous.width, std::uint32_t(stitched_height), std::move(stitched) };
    auto review = TRY(render_review_image(image, seams, *direction));
    bool has_sticky = std::ranges::any_of(seams, &ScrollSeam::sticky);
    std::uint64_t segments = seams.size() + 1;
    velmox::log::info(log_target, "stitched {} segments into {}×{} pixels", segments, image.width, image.height);
    // Rows become points through the scale: 2100 rows at scale 2 are 1050 points high.
    return ScrollingCapture {
        .image = std::move(image),
        .rect = { first.rect.x, first.rect.y, first.rect.width, double(stitched_height) / first.scale },
        .scale = first.scale,
        .seams = std::move(seams),
        .segments = segments,
        .has_sticky = has_sticky,
        .review_image = std::move(review),
    };
}

}
