/*
 * Checks the small decisions around a recording: which file name to write, how many pixels a
 * rectangle covers, which durations are allowed, how an agent's process number is read, and
 * whether a failure means the overlay is already active. The file name tests work on real files in
 * temporary folders, while the others are pure calls on values.
 */
#include "app/commands/record.hpp"
#include "app/delivery/agent_parent.hpp"
#include "app/recording/record.hpp"
#include "support/support.hpp"

#include <cmath>
#include <filesystem>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmox::recording;
using velmox::test::TempDir;
using velmox::test::write_file;
using velmox_core::display::DisplayInfo;

TEST(FreeOutputPath, TakesTheNameOrTheFirstFreeNumberBesideIt)
{
    struct Case {
        std::vector<std::string> taken;
        std::string wanted;
        std::string expected;
    };
    // Counting starts at 2, the wanted name being the first. A name without an extension gets .mp4
    // once it is numbered, so "take" becomes "take 2.mp4", and a leading dot does not start an
    // extension.
    for (auto const& c : std::vector<Case> {
             { {}, "clip.mp4", "clip.mp4" },
             { { "clip.mp4" }, "clip.mp4", "clip 2.mp4" },
             { { "clip.mp4", "clip 2.mp4" }, "clip.mp4", "clip 3.mp4" },
             // The last dot splits: the camera file of clip.mp4 counts on as "clip.presenter N".
             { { "clip.presenter.mov" }, "clip.presenter.mov", "clip.presenter 2.mov" },
             { { "take" }, "take", "take 2.mp4" },
             { { ".hidden" }, ".hidden", ".hidden 2.mp4" },
         }) {
        TempDir folder;
        for (auto const& name : c.taken)
            write_file(folder / name, "x");
        auto free = free_output_path(folder / c.wanted);
        ASSERT_TRUE(free) << free.error().full();
        EXPECT_EQ(*free, folder / c.expected) << c.wanted;
    }
}

TEST(FreeOutputPath, ADanglingLinkIsTakenAndABareNameStaysInTheCurrentFolder)
{
    TempDir folder;
    // The link's target does not exist, so a check that follows links would call the name free.
    // The link itself has to count as taken.
    fs::create_symlink(folder / "nowhere", folder / "clip.mp4");
    auto free = free_output_path(folder / "clip.mp4");
    ASSERT_TRUE(free) << free.error().full();
    EXPECT_EQ(*free, folder / "clip 2.mp4");

    auto const previous = fs::current_path();
    fs::current_path(folder.path());
    auto bare = free_output_path("clip.mp4");
    // The current folder belongs to the whole process. It is restored before the assertion, which
    // would return early and leave later tests in a deleted folder.
    fs::current_path(previous);
    ASSERT_TRUE(bare) << bare.error().full();
    EXPECT_EQ(*bare, fs::path("./clip 2.mp4"));
}

TEST(FreeOutputPath, FailsWhenEveryNumberIsTaken)
{
    TempDir folder;
    write_file(folder / "a.gif", "x");
    // With a.gif itself this takes 9999 names, after which the search must give up and not go on
    // to 10000.
    for (int n = 2; n <= 9999; ++n)
        write_file(folder / fmt::format("a {}.gif", n), "");
    auto free = free_output_path(folder / "a.gif");
    ASSERT_FALSE(free);
    EXPECT_EQ(free.error().message, "could not find a free filename near " + (folder / "a.gif").string());
}

TEST(PixelSize, ScalesByTheDisplayHoldingMostOfTheRectangle)
{
    std::vector<DisplayInfo> const displays {
        { .x = 0, .y = 0, .width = 1000, .height = 800, .scale = 1, .id = 1 },
        { .x = 1000, .y = 0, .width = 1000, .height = 800, .scale = 2, .id = 2 },
    };
    struct Case {
        Rect rect;
        PixelSize size;
        PixelSize even_size;
    };
    // The third rectangle runs from 950 to 1350, with 50 points on the first display and 350 on
    // the second, so scale 2 applies and 400 by 100 becomes 800 by 200. even() rounds down,
    // turning 201 into 200 and 1 into 0, so its result can be an empty size.
    for (auto const& c : std::vector<Case> {
             { { 10, 10, 641, 480 }, { 641, 480 }, { 640, 480 } },
             // 100.25 points on the 2× display are 200.5 pixels: halves round away from zero.
             { { 1100, 10, 100.25, 50.75 }, { 201, 102 }, { 200, 102 } },
             { { 950, 10, 400, 100 }, { 800, 200 }, { 800, 200 } },
             // Off every display the point size is cut to whole numbers.
             { { 5000, 5000, 99.9, 51.5 }, { 99, 51 }, { 98, 50 } },
             { { 10, 10, 1, 1 }, { 1, 1 }, { 0, 0 } },
         }) {
        auto const size = pixel_size(c.rect, displays);
        EXPECT_EQ(size, c.size) << c.rect.x << "," << c.rect.width;
        EXPECT_EQ(even(size), c.even_size) << c.rect.x << "," << c.rect.width;
    }
}

TEST(CheckedDuration, RefusesNegativeNonFiniteAndOverlongDurations)
{
    // Both ends of the range are allowed. The result counts nanoseconds, so 0.5 gives 500000000.
    for (double seconds : { 0.0, 0.5, 2.0, 86400.0 }) {
        auto checked = checked_duration(seconds);
        ASSERT_TRUE(checked) << seconds;
        EXPECT_EQ(checked->count(), std::llround(seconds * 1e9));
    }
    struct Case {
        double seconds;
        std::string message;
    };
    // NaN compares false with both bounds, so a test for "below 0 or above 86400" alone would let
    // it through.
    for (auto const& c : std::vector<Case> {
             { -1, "--duration must be a number of seconds from 0 to 86400 (got -1)" },
             { 86400.5, "--duration must be a number of seconds from 0 to 86400 (got 86400.5)" },
             { std::numeric_limits<double>::infinity(), "--duration must be a number of seconds from 0 to 86400 (got inf)" },
             { std::numeric_limits<double>::quiet_NaN(), "--duration must be a number of seconds from 0 to 86400 (got nan)" },
         }) {
        auto checked = checked_duration(c.seconds);
        ASSERT_FALSE(checked) << c.seconds;
        EXPECT_EQ(checked.error().message, c.message);
    }
}

TEST(ParseAgentPid, SignedThirtyTwoBitDecimalOnly)
{
    struct Case {
        std::string value;
        std::optional<pid_t> pid;
    };
    // One sign is allowed, with no spaces or trailing characters. 2147483648 is one past the range
    // and gives nothing instead of wrapping. Negative numbers do parse, so a result is not
    // necessarily a usable process number.
    for (auto const& c : std::vector<Case> {
             { "1234", 1234 },
             { "+42", 42 },
             { "-7", -7 },
             { "2147483647", 2147483647 },
             { "2147483648", std::nullopt },
             { "", std::nullopt },
             { "+", std::nullopt },
             { "+-5", std::nullopt },
             { " 12", std::nullopt },
             { "12x", std::nullopt },
             { "0x10", std::nullopt },
         }) {
        EXPECT_EQ(velmox::delivery::parse_agent_pid(c.value), c.pid) << c.value;
    }
}

TEST(OverlayAlreadyActive, RecognisedAsTheFailureOrOneOfItsCauses)
{
    std::string const message(velmox_overlay::controller::OverlayAlreadyActive::message);
    EXPECT_TRUE(velmox::application::is_overlay_already_active({ message, {} }));
    // The message may stand anywhere among the causes, here second, but must match in full. Adding
    // text to it, as in the last check, hides the failure, so context belongs in a separate entry.
    EXPECT_TRUE(velmox::application::is_overlay_already_active({ "could not record", { "x", message } }));
    EXPECT_FALSE(velmox::application::is_overlay_already_active({ "could not record", { "x" } }));
    EXPECT_FALSE(velmox::application::is_overlay_already_active({ message + ": later", {} }));
}

}
