/*
 * Checks where a camera motion looks at a given second, and how far it is zoomed and tilted.
 * Builders make the motions, and the timing tables go through one helper that compares expected
 * with computed views. Centres are fractions of the frame with y growing downwards, and zoom 1 is
 * the whole frame. Further tests replay rows of a JSON table and check the pixel rectangle a view
 * leads to.
 */
#include "media/camera_motion.hpp"

#include "core/json/parse.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

using namespace velmox_media;

namespace {

CameraMotion ken_burns(CameraTarget target, double speed, std::optional<double> acceleration = std::nullopt)
{
    return { .kind = "ken_burns", .target = target, .speed = speed, .acceleration = acceleration, .width = 1920, .height = 1080 };
}

// Crops are visited in the order given. With crash and shake at 0 the path is the plain ease-out,
// so CrashZoomTimings can work out its views by hand.
CameraMotion crash_zoom(std::vector<CameraTarget> crops, double speed = 1, double crash = 0, double shake = 0)
{
    return { .kind = "crash_zoom", .crops = std::move(crops), .speed = speed, .crash = crash, .shake = shake, .width = 1920, .height = 1080 };
}

CameraTarget const quarter { 0.5, 0, 0.5, 0.5 }; // top-right quarter: centre (0.75, 0.25), zoom 2
CameraTarget const tenth { 0, 0.5, 0.1, 0.1 };  // centre (0.05, 0.55), zoom 10

struct Case {
    char const* what;
    CameraMotion motion;
    double output;
    CameraView view;
};

void expect_views(std::span<Case const> cases)
{
    for (auto const& c : cases) {
        auto view = camera_view(c.motion, c.output);
        // The view is dereferenced below, so a missing one has to stop here. ASSERT returns from
        // this helper only, skipping the remaining rows of the table.
        ASSERT_TRUE(view) << c.what;
        EXPECT_NEAR(view->cx, c.view.cx, 1e-9) << c.what;
        EXPECT_NEAR(view->cy, c.view.cy, 1e-9) << c.what;
        EXPECT_NEAR(view->zoom, c.view.zoom, 1e-9) << c.what;
        EXPECT_NEAR(view->rotation, c.view.rotation, 1e-9) << c.what;
    }
}

TEST(CameraMotion, KenBurnsTimings)
{
    CameraView const whole_frame { 0.5, 0.5, 1, 0 };
    CameraView const on_quarter { 0.75, 0.25, 2, 0 };
    // The centre moves in a straight line but the zoom grows by equal factors: half way from 1 to
    // 2 is √2, not 1.5, while x is 0.5 + 0.25 / 2 = 0.625.
    CameraView const half_way { 0.625, 0.375, std::sqrt(2.0), 0 };
    // Speed divides the 6 s of the move, but not without limit: speed 3 takes 2.4 s, not 2 s. A
    // target 0.05 wide would need zoom 20, yet the view stops at 12, still centred on the target.
    Case const cases[] = {
        { "start", ken_burns(quarter, 1), 0, whole_frame },
        { "speed 1 arrives at 6 s", ken_burns(quarter, 1), 6, on_quarter },
        { "speed 1 half way at 3 s", ken_burns(quarter, 1), 3, half_way },
        { "speed 0.5 takes 12 s", ken_burns(quarter, 0.5), 6, half_way },
        { "speed 3 takes 2.4 s", ken_burns(quarter, 3), 1.2, half_way },
        { "stays on the target", ken_burns(quarter, 3), 100, on_quarter },
        // Acceleration 0.5 squares the progress: 3 s of 6 is a quarter of the way.
        { "acceleration 0.5", ken_burns(quarter, 1, 0.5), 3, { 0.5625, 0.4375, std::pow(2.0, 0.25), 0 } },
        { "acceleration 0 is none", ken_burns(quarter, 1, 0.0), 3, half_way },
        { "whole frame never zooms", ken_burns({ 0, 0, 1, 1 }, 1), 6, whole_frame },
        { "zoom stops at 12", ken_burns({ 0, 0, 0.05, 0.05 }, 1), 6, { 0.025, 0.025, 12, 0 } },
    };
    expect_views(cases);
}

TEST(CameraMotion, CrashZoomTimings)
{
    auto two = crash_zoom({ quarter, tenth });
    CameraView const whole_frame { 0.5, 0.5, 1, 0 };
    CameraView const on_quarter { 0.75, 0.25, 2, 0 };
    CameraView const on_tenth { 0.05, 0.55, 10, 0 };
    // Half way through a move the pure ease-out has covered 1 − 0.5⁵ of it.
    auto e = 1 - std::pow(0.5, 5);
    // The first move runs from 0.28 s to 0.70 s, so 0.49 s is its middle. There e is 0.96875 and x
    // is 0.5 + 0.25 × 0.96875 = 0.7421875. Zoom is blended through its logarithm, as in the Ken
    // Burns move.
    Case const cases[] = {
        { "lead-in", two, 0.279, whole_frame },
        { "half way to target 0", two, 0.49, { 0.5 + 0.25 * e, 0.5 - 0.25 * e, std::exp(e * std::log(2.0)), 0 } },
        { "end of the move is the hold", two, 0.70, on_quarter },
        { "hold of target 0", two, 0.93, on_quarter },
        { "half way to target 1", two, 1.15, { 0.75 - 0.7 * e, 0.25 + 0.3 * e, std::exp(std::log(2.0) + e * (std::log(10.0) - std::log(2.0))), 0 } },
        { "arrived at target 1", two, 1.36, on_tenth },
        { "stays on the last target", two, 60, on_tenth },
        { "fifth crop is ignored", crash_zoom({ quarter, quarter, quarter, tenth, { 0, 0, 1, 1 } }), 60, on_tenth },
        { "ken_burns without a target plays crops", CameraMotion { .kind = "ken_burns", .crops = { quarter }, .speed = 1 }, 0.8, on_quarter },
        // Speed 2 halves every phase: the move to target 0 ends at 0.35 s.
        { "speed 2", crash_zoom({ quarter }, 2), 0.35, on_quarter },
    };
    expect_views(cases);

    // No motion, or a crash zoom without crops, gives no view at all rather than a view of the
    // whole frame.
    EXPECT_FALSE(camera_view(std::nullopt, 1));
    EXPECT_FALSE(camera_view(crash_zoom({}), 1));
}

TEST(CameraMotion, ShakeTiltsEachMoveTheOtherWay)
{
    auto shaken = crash_zoom({ quarter, tenth }, 1, 0, 1);
    // Half way to target 0: 2.4 + 0.5 × sin(2.5π) × 0.75 degrees, clockwise.
    EXPECT_NEAR(camera_view(shaken, 0.49)->rotation, 2.775, 1e-9);
    EXPECT_LT(camera_view(shaken, 1.15)->rotation, -1.5);
    // Holds never tilt.
    EXPECT_EQ(camera_view(shaken, 0.8)->rotation, 0);
}

// A member that is absent or gives no number reads as 0, so a row may leave out what is zero. The
// value itself must be a JSON object.
double number(velmox_core::json::Value const& object, std::string_view name)
{
    auto const* member = object.as_object()->find(name);
    return member ? member->to_double().value_or(0) : 0;
}

CameraTarget golden_target(velmox_core::json::Value const& value)
{
    return { number(value, "x"), number(value, "y"), number(value, "w"), number(value, "h") };
}

// A Ken Burns row needs at least one target, because the first is taken without a look at the
// count. For another kind the whole list becomes the crops.
CameraMotion golden_motion(velmox_core::json::Value const& value)
{
    auto const& members = *value.as_object();
    CameraMotion motion { .kind = *members.find("kind")->as_string(), .speed = number(value, "speed") };
    std::vector<CameraTarget> targets;
    for (auto const& target : *members.find("targets")->as_array())
        targets.push_back(golden_target(target));
    if (motion.kind == "ken_burns") {
        motion.target = targets.front();
        motion.acceleration = number(value, "acceleration");
    } else {
        motion.crops = std::move(targets);
        motion.crash = number(value, "crash");
        motion.shake = number(value, "shake");
    }
    return motion;
}

// The editor page previews from the same rows, so what it shows is what the export renders.
TEST(CameraMotion, GoldenTableSharedWithThePage)
{
    auto text = velmox::test::read_file(velmox::test::source_directory() / "tests" / "fixtures" / "camera-motion-cases.json");
    auto parsed = velmox_core::json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    auto const* cases = parsed->as_object()->find("cases")->as_array();
    // An empty list would compare nothing and still pass.
    ASSERT_FALSE(cases->empty());
    for (auto const& row : *cases) {
        auto const& members = *row.as_object();
        auto name = *members.find("name")->as_string();
        auto view = camera_view(golden_motion(*members.find("motion")), number(row, "time"));
        ASSERT_TRUE(view) << name;
        auto const& expected = *members.find("view");
        EXPECT_NEAR(view->cx, number(expected, "cx"), 1e-9) << name;
        EXPECT_NEAR(view->cy, number(expected, "cy"), 1e-9) << name;
        EXPECT_NEAR(view->zoom, number(expected, "zoom"), 1e-9) << name;
        EXPECT_NEAR(view->rotation, number(expected, "rotation"), 1e-9) << name;
    }
}

TEST(CameraMotion, ViewportStaysInsideTheFrame)
{
    // A target in the right-hand corner would put half the viewport outside.
    auto port = viewport({ 0.95, 0.95, 4, 0 }, 400, 200);
    // Zoom 4 shows 400 / 4 = 100 by 200 / 4 = 50 pixels. Centred on 0.95 the left edge would be
    // 380 − 50 = 330, so it is pulled back to 400 − 100 = 300.
    EXPECT_DOUBLE_EQ(port.width, 100);
    EXPECT_DOUBLE_EQ(port.height, 50);
    EXPECT_DOUBLE_EQ(port.left, 300);
    EXPECT_DOUBLE_EQ(port.top, 150);
    port = viewport({ 0.5, 0.5, 1, 0 }, 400, 200);
    EXPECT_DOUBLE_EQ(port.left, 0);
    EXPECT_DOUBLE_EQ(port.top, 0);
}

}
