#include "core/capture/scrolling/alignment.hpp"
#include "core/capture/scrolling/frame.hpp"
#include "core/capture/scrolling/scrolling.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace velmox_core::capture::scrolling {
namespace {

std::uint64_t mix(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

struct PageStyle {
    // Rows per block of equal colour: like lines of text, a shift by a row or two still
    // mostly matches, so the coarse search can find the neighbourhood of the true shift.
    std::uint32_t block_rows = 8;
    // When set, the content repeats every so many rows (a tiled background).
    std::optional<std::uint32_t> period;
    std::uint64_t seed = 1;
    bool flat = false;
};

// A tall page of opaque noise, varying along each row and in blocks down the page.
Image make_page(std::uint32_t width, std::uint32_t height, PageStyle style = {})
{
    auto page = Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t content_row = style.period ? y % *style.period : y;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint64_t h = style.flat ? 0x808080 : mix(style.seed * 0x100000000ull + (std::uint64_t(content_row / style.block_rows) << 16) + x);
            auto* p = page.pixel(x, y);
            p[0] = std::uint8_t(h);
            p[1] = std::uint8_t(h >> 8);
            p[2] = std::uint8_t(h >> 16);
            p[3] = 255;
        }
    }
    return page;
}

Image crop_rows(Image const& image, std::uint64_t top, std::uint64_t rows)
{
    Image out { image.width, std::uint32_t(rows), {} };
    out.pixels.assign(image.pixels.begin() + std::ptrdiff_t(top * image.stride()), image.pixels.begin() + std::ptrdiff_t((top + rows) * image.stride()));
    return out;
}

// A scroll view over a tall page: scrolling moves its top by the amount asked for
// (negative amounts move down the page), stopping at either end of the page.
class FakeSource final : public ScrollSource {
public:
    FakeSource(Image page, std::uint32_t viewport_rows, std::uint64_t top = 0)
        : m_page(std::move(page))
        , m_rows(viewport_rows)
        , m_top(top)
    {
    }

    velmox::Result<void> scroll(double x, double y, std::int32_t amount) override
    {
        scrolls.push_back({ x, y, amount });
        std::int64_t wanted = std::int64_t(m_top) - std::int64_t(amount) * (reversed ? -1 : 1);
        if (stop_after && scrolls.size() > *stop_after)
            wanted = std::int64_t(m_top);
        if (turn_after && scrolls.size() > *turn_after)
            wanted = std::int64_t(m_top) + amount;
        m_top = std::uint64_t(std::clamp<std::int64_t>(wanted, 0, std::int64_t(m_page.height - m_rows)));
        return {};
    }
    void settle(std::chrono::milliseconds duration) override { settled.push_back(duration); }
    velmox::Result<Image> read_viewport() override
    {
        ++reads;
        if (fail_read_at && reads == *fail_read_at)
            return velmox::fail("capture failed: display went away");
        auto frame = crop_rows(m_page, m_top, m_rows);
        if (header)
            std::copy(header->pixels.begin(), header->pixels.end(), frame.pixels.begin());
        if (shrink_read_at && reads == *shrink_read_at)
            frame = crop_rows(frame, 0, m_rows - 1);
        return frame;
    }
    void moved(std::uint64_t rows) override { moves.push_back(rows); }

    // The first viewport, as the still capture would hand it over.
    FirstViewport first(double x = 40, double y = 30)
    {
        auto image = *read_viewport();
        reads = 0;
        display::Rect rect { x, y, double(image.width), double(image.height) };
        return { std::move(image), rect, 1.0, rect };
    }

    struct Scroll {
        double x, y;
        std::int32_t amount;
    };
    std::vector<Scroll> scrolls;
    std::vector<std::chrono::milliseconds> settled;
    std::vector<std::uint64_t> moves;
    std::optional<Image> header;          // drawn over the top of every viewport
    bool reversed = false;                // scrolling moves towards the top of the page
    std::optional<std::size_t> stop_after; // scrolls after this many move nothing
    std::optional<std::size_t> turn_after; // scrolls after this many move the other way
    std::optional<int> fail_read_at;
    std::optional<int> shrink_read_at;
    int reads = 0;

private:
    Image m_page;
    std::uint32_t m_rows;
    std::uint64_t m_top;
};

TEST(ScrollingCapture, StitchesAPageBackExactly)
{
    // 200 rows scroll by 136; the last step moves only what is left of the page.
    auto page = make_page(160, 1000);
    FakeSource source(page, 200);
    auto capture = capture_scrolling(source.first(12.5, 30), source);
    ASSERT_TRUE(capture) << capture.error().full();

    EXPECT_EQ(capture->image, page);
    EXPECT_EQ(capture->segments, 7u);
    std::vector<ScrollSeam> expected_seams;
    for (std::uint64_t position : { 200, 336, 472, 608, 744, 880 })
        expected_seams.push_back({ position, 1.0, false });
    EXPECT_EQ(capture->seams, expected_seams);
    EXPECT_EQ(source.moves, (std::vector<std::uint64_t> { 136, 136, 136, 136, 136, 120 }));
    EXPECT_FALSE(capture->has_sticky);
    EXPECT_EQ(capture->rect, (display::Rect { 12.5, 30, 160, 1000 }));
    EXPECT_EQ(capture->scale, 1.0);

    ASSERT_EQ(source.scrolls.size(), 7u); // the last one finds the end
    EXPECT_EQ(source.scrolls[0].x, 12.5 + 80);
    EXPECT_EQ(source.scrolls[0].y, 30 + 100);
    EXPECT_EQ(source.scrolls[0].amount, -136);
    EXPECT_EQ(source.settled.front(), std::chrono::milliseconds(360));
}

TEST(ScrollingCapture, ScrollAmountFollowsTheSelectionHeight)
{
    struct Case {
        double selection_height;
        std::int32_t amount;
    };
    Case const cases[] = {
        { 500, -340 },
        { 1, -1 },
        { 0.4, -1 },
        { 2.5 / 0.68, -3 }, // 2.5 rounds away from zero
    };
    auto page = make_page(64, 64);
    for (auto const& c : cases) {
        FakeSource source(page, 64);
        auto first = source.first();
        first.selection.height = c.selection_height;
        (void)capture_scrolling(std::move(first), source);
        ASSERT_FALSE(source.scrolls.empty());
        EXPECT_EQ(source.scrolls[0].amount, c.amount) << c.selection_height;
    }
}

TEST(ScrollingCapture, PageMovingTheOtherWayStacksNewRowsOnTop)
{
    auto page = make_page(160, 700);
    FakeSource source(page, 200, 500);
    source.reversed = true;
    auto capture = capture_scrolling(source.first(), source);
    ASSERT_TRUE(capture) << capture.error().full();
    EXPECT_EQ(capture->image, page);
    EXPECT_EQ(capture->segments, 5u);
    EXPECT_EQ(capture->seams.back().position, 608u);
}

TEST(ScrollingCapture, PageThatMovesOnceGivesTwoSegments)
{
    auto page = make_page(160, 1000);
    FakeSource source(page, 200);
    source.stop_after = 1;
    auto capture = capture_scrolling(source.first(), source);
    ASSERT_TRUE(capture) << capture.error().full();
    EXPECT_EQ(capture->segments, 2u);
    EXPECT_EQ(capture->image, crop_rows(page, 0, 336));
}

TEST(ScrollingCapture, FixedHeaderMarksSeamsSticky)
{
    std::uint32_t const header_rows = 24;
    auto page = make_page(160, 800);
    FakeSource source(page, 200);
    source.header = make_page(160, header_rows, { .seed = 7 });
    auto capture = capture_scrolling(source.first(), source);
    ASSERT_TRUE(capture) << capture.error().full();

    // The header stays on top of the first viewport; every later strip is page content.
    auto expected = *source.header;
    auto rest = crop_rows(page, header_rows, 800 - header_rows);
    expected.pixels.insert(expected.pixels.end(), rest.pixels.begin(), rest.pixels.end());
    expected.height = 800;
    EXPECT_EQ(capture->image, expected);
    EXPECT_TRUE(capture->has_sticky);
    EXPECT_TRUE(std::ranges::all_of(capture->seams, &ScrollSeam::sticky));

    // Amber rules over sticky seams, drawn at 94% over the stitched rows.
    auto const& seam = capture->seams.front();
    auto const* under = capture->image.pixel(80, std::uint32_t(seam.position));
    auto const* rule = capture->review_image.pixel(80, std::uint32_t(seam.position));
    double const amber[3] = { 0.97, 0.79, 0.53 };
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rule[i], 0.94 * amber[i] * 255 + 0.06 * under[i], 1.0) << i;
}

TEST(ScrollingCapture, ReviewImageRulesEachSeam)
{
    auto stitched = make_page(40, 300, { .flat = true });
    std::vector<ScrollSeam> seams = { { 100, 1.0, false }, { 299, 1.0, true } };
    struct Case {
        RowDirection direction;
        std::vector<std::uint32_t> cyan_rows;
        std::vector<std::uint32_t> amber_rows;
    };
    Case const cases[] = {
        // Below: rules centred on the positions; the last one moved up to end at the last row.
        { RowDirection::Below, { 98, 99, 100, 101 }, { 296, 297, 298, 299 } },
        // Above: rules centred on height - position; the second at row 1 stops at the top.
        { RowDirection::Above, { 198, 199, 200, 201 }, { 0, 1, 2, 3 } },
    };
    std::uint8_t const grey = 0x80;
    auto blended = [&](double channel) { return int(std::lround(0.94 * channel * 255 + 0.06 * grey)); };
    for (auto const& c : cases) {
        auto review = render_review_image(stitched, seams, c.direction);
        ASSERT_TRUE(review) << review.error().full();
        ASSERT_EQ(review->height, 300u);
        for (std::uint32_t y = 0; y < 300; ++y) {
            auto const* p = review->pixel(20, y);
            bool cyan = std::ranges::find(c.cyan_rows, y) != c.cyan_rows.end();
            bool amber = std::ranges::find(c.amber_rows, y) != c.amber_rows.end();
            int expected_red = cyan ? blended(0.49) : amber ? blended(0.97) : grey;
            int expected_blue = cyan ? blended(0.76) : amber ? blended(0.53) : grey;
            EXPECT_NEAR(p[0], expected_red, 1) << y;
            EXPECT_NEAR(p[2], expected_blue, 1) << y;
            EXPECT_EQ(p[3], 255) << y;
        }
    }
}

struct FailureCase {
    char const* name;
    std::function<void(FakeSource&)> arrange;
    std::uint32_t page_rows = 1000;
    std::uint32_t viewport_rows = 200;
    PageStyle style = {};
    std::string message;
};

TEST(ScrollingCapture, FailuresSayWhyAndKeepNothing)
{
    FailureCase const cases[] = {
        { "never moves", [](FakeSource& s) { s.stop_after = 0; }, 1000, 200, {},
            "the selected content did not scroll. Start at the top, keep the selection inside one browser window or scrollable area, and ensure Velmox can send input events" },
        { "no texture", [](FakeSource&) {}, 1000, 200, { .flat = true },
            "scrolling viewport does not contain enough stable detail to verify a seam" },
        // A tiled background matches every 40 rows: 136 and 96 / 176 score alike.
        { "periodic texture", [](FakeSource&) {}, 1000, 200, { .period = 40 },
            "scrolling overlap is ambiguous (100% match with only 0% separation); nothing was saved" },
        { "moves back after the first seam", [](FakeSource& s) { s.turn_after = 1; }, 1000, 200, {},
            "could not verify scrolling seam 2 (only 0% of textured pixels matched); nothing was saved" },
        { "viewport changes size", [](FakeSource& s) { s.shrink_read_at = 2; }, 1000, 200, {},
            "scrolling content changed pixel format or viewport size while capturing; nothing was saved" },
        { "segment capture fails", [](FakeSource& s) { s.fail_read_at = 3; }, 1000, 200, {},
            "could not capture scrolling segment 4: capture failed: display went away" },
        // 100 rows scroll by 68: 60 segments end at row 4112, short of the page's end.
        { "never ends", [](FakeSource&) {}, 5000, 100, {},
            "scrolling page did not reach its end after 60 segments; nothing was saved" },
        // 10000 rows scroll by 6800: the 14th seam passes 100000 rows.
        { "too many rows", [](FakeSource&) {}, 106000, 10000, { .block_rows = 128 },
            "scrolling page exceeds Velmox's safe capture limit (100000 px or 512 MB); nothing was saved" },
    };
    for (auto const& c : cases) {
        auto width = c.viewport_rows > 1000 ? 24u : 160u;
        FakeSource source(make_page(width, c.page_rows, c.style), c.viewport_rows);
        c.arrange(source);
        auto capture = capture_scrolling(source.first(), source);
        ASSERT_FALSE(capture) << c.name;
        EXPECT_EQ(capture.error().full(), c.message) << c.name;
    }
}

TEST(ScrollingCapture, LimitsOnTheStitchedPage)
{
    struct Case {
        std::uint64_t height, rows, bytes_per_row;
        std::optional<std::uint64_t> grown;
        char const* message;
    };
    auto const limit = "scrolling page exceeds Velmox's safe capture limit (100000 px or 512 MB); nothing was saved";
    Case const cases[] = {
        { 99000, 1000, 4, 100000, "" },
        { 99000, 1001, 4, std::nullopt, limit },
        // 4096 rows of 32768 pixels are exactly 512 MiB; one more row passes it.
        { 4000, 96, 131072, 4096, "" },
        { 4000, 97, 131072, std::nullopt, limit },
        { ~0ull - 5, 6, 4, std::nullopt, "scrolling capture height overflow" },
        { 1ull << 62, 1, 8, std::nullopt, "scrolling capture byte-size overflow" },
    };
    for (auto const& c : cases) {
        auto grown = grown_height(c.height, c.rows, c.bytes_per_row);
        if (c.grown) {
            ASSERT_TRUE(grown) << grown.error().full();
            EXPECT_EQ(*grown, *c.grown);
        } else {
            ASSERT_FALSE(grown);
            EXPECT_EQ(grown.error().full(), c.message);
        }
    }
}

TEST(ScrollFrame, ReadsOnlyWholeImages)
{
    auto frame = read_frame_pixels(make_page(3, 2));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes_per_row, 12u);
    EXPECT_EQ(frame->bits_per_pixel, 32u);

    EXPECT_EQ(read_frame_pixels(Image { 0, 5, {} }).error().full(), "scrolling capture received an unsupported 0×5 image with 32 bits per pixel");
    Image truncated { 3, 2, std::vector<std::uint8_t>(20) };
    EXPECT_EQ(read_frame_pixels(truncated).error().full(), "scrolling capture frame is truncated: expected 24 bytes, received 20");
}

TEST(OverlapScore, ScoresTheTrueShiftAndSkipsFlatPixels)
{
    auto page = make_page(160, 400);
    auto previous = *read_frame_pixels(crop_rows(page, 0, 200));
    auto next = *read_frame_pixels(crop_rows(page, 100, 200));

    auto exact = overlap_score(previous, next, 100, RowDirection::Below);
    EXPECT_EQ(exact.fraction, 1.0);
    // 100 overlapping rows less a tenth at each end, 160 columns less a twelfth at each
    // side; noise leaves only a few pixels as flat as their neighbour.
    EXPECT_LE(exact.samples, 80u * 136u);
    EXPECT_GT(exact.samples, 80u * 136u * 9 / 10);
    EXPECT_LT(overlap_score(previous, next, 100, RowDirection::Above).fraction, 0.1);
    EXPECT_EQ(overlap_score(next, previous, 100, RowDirection::Above).fraction, 1.0);

    EXPECT_EQ(overlap_score(previous, next, 199, RowDirection::Below).samples, 0u); // one row overlaps
    auto flat = *read_frame_pixels(make_page(160, 200, { .flat = true }));
    EXPECT_EQ(overlap_score(flat, flat, 0, RowDirection::Below).samples, 0u);
}

}
}
