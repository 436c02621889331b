/*
 * Checks the helpers around interactive capture that work without a window: writing a selected
 * rectangle as text, and the size and wording of the scrolling capture review. Tables pair inputs
 * with exact results, so a change in rounding or text shows at once. The last test calls the
 * review itself, but from a second thread, where it must answer with an error.
 */
#include "app/capture/interactive_capture.hpp"
#include "app/capture/scrolling_review.hpp"
#include "core/capture/scrolling/scrolling.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace {

using velmox::capture::format_region;

TEST(FormatRegion, EachComponentToTheNearestWholeNumber)
{
    struct Case {
        velmox_core::display::Rect rect;
        std::string text;
    };
    // Halves go to the even neighbour: 3.5 becomes 4 but 2.5 becomes 2. A small negative such as
    // -0.3 must give "0", not "-0".
    for (auto const& c : std::vector<Case> {
             { { 10.4, 20.6, 300.4, 199.7 }, "10,21,300,200" },
             { { -1280, 0, 1280, 1024 }, "-1280,0,1280,1024" },
             // A selection starting a fraction left of the main display's edge.
             { { -0.3, -0.2, 1, 1 }, "0,0,1,1" },
             { { -12.6, 3.5, 0.7, 2.5 }, "-13,4,1,2" },
         })
        EXPECT_EQ(format_region(c.rect), c.text);
}

TEST(ScrollingReview, PreviewHeightFollowsTheWidthWithAMinimum)
{
    struct Case {
        std::uint32_t width, height;
        double shown;
    };
    // The image is scaled to a width of 560: 900 / 320 * 560 = 1575. For 1120 by 300 that gives
    // 150, which is raised to 480.
    for (auto const& c : std::vector<Case> {
             { 320, 900, 1575 },
             { 1120, 4000, 2000 },
             // A short capture is shown at least 480 points high.
             { 1120, 300, 480 },
             // No width at all counts as one pixel.
             { 0, 3, 1680 },
             { 1, 3, 1680 },
         })
        EXPECT_DOUBLE_EQ(velmox::capture::review_preview_height(c.width, c.height), c.shown) << c.width << "×" << c.height;
}

// The flag chooses the middle part of the text: amber rules are explained when it is set,
// otherwise just the cyan ones.
TEST(ScrollingReview, ExplanationNamesTheCountsAndWhatTheRulesMean)
{
    EXPECT_EQ(velmox::capture::review_explanation(4, 3, false),
        "4 segments · 3 seams\n\nCyan rules mark every verified seam. Scroll through the complete image and inspect "
        "each join before continuing.\n\nContinue opens the normal editor with the clean, unmarked image. Discard "
        "saves nothing.");
    EXPECT_EQ(velmox::capture::review_explanation(2, 1, true),
        "2 segments · 1 seams\n\nCyan rules mark verified seams; amber rules flag sticky or fixed-position content. "
        "Inspect every amber join for repetition. If a fixed bar repeats, discard and retry with that bar outside "
        "the selection.\n\nContinue opens the normal editor with the clean, unmarked image. Discard saves nothing.");
}

TEST(ScrollingReview, RefusesToRunOffTheMainThread)
{
    velmox_core::capture::scrolling::ScrollingCapture capture;
    // Empty until the thread has answered. The join comes before the first read, so the two
    // threads never touch it at once.
    std::optional<velmox::Result<bool>> answer;
    std::thread([&] { answer = velmox::capture::review_scrolling_capture(capture); }).join();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, "scrolling capture review must run on the main thread");
}

}
