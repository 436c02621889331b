/*
 * Checks which annotation and camera motion settings are accepted, and the exact message for those
 * that are not. Both tests walk a table whose rows start from a valid value and usually alter one
 * or two fields, so the message can be traced to that change. An empty expected error means the
 * settings must pass. The loops use EXPECT, so one failing row does not hide the rows after it.
 */
#include "core/video/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace velmox_core::video;

namespace {

// Builds an annotation that is valid for its kind and then lets the caller alter it. The change
// runs last, so it can also remove a field that the kind requires. An unknown kind gets only a
// position.
HeadlessAnnotation annotation(std::string kind, std::function<void(HeadlessAnnotation&)> const& change = {})
{
    HeadlessAnnotation annotation { .kind = std::move(kind), .x = 0.25, .y = 0.25 };
    // Reads the kind from the struct, because the parameter has been moved from by now.
    if (annotation.kind == "line" || annotation.kind == "arrow") {
        annotation.x2 = 0.75;
        annotation.y2 = 0.75;
    } else if (annotation.kind == "rectangle" || annotation.kind == "ellipse") {
        // 0.25 + 0.5 = 0.75 leaves room inside the canvas, so moving x to 0.5 brings the right
        // edge to exactly 1.0.
        annotation.width = 0.5;
        annotation.height = 0.5;
    } else if (annotation.kind == "text") {
        annotation.text = "Hello";
    } else if (annotation.kind == "number") {
        annotation.number = 1;
    }
    // Calling an empty std::function throws std::bad_function_call, and the default argument is an
    // empty one.
    if (change)
        change(annotation);
    return annotation;
}

// Repeats a whole string, since std::string's count constructor repeats a single char and an emoji
// takes several.
std::string repeated(std::string_view text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST(HeadlessAnnotation, Validate)
{
    struct Case {
        char const* what;
        HeadlessAnnotation annotation;
        std::string_view error;
    };
    Case const cases[] = {
        { "every kind as made", annotation("arrow"), "" },
        { "line", annotation("line"), "" },
        { "ellipse", annotation("ellipse"), "" },
        { "text", annotation("text"), "" },
        { "number", annotation("number", [](auto& a) { a.number = 999; }), "" },
        { "kinds are case-sensitive", annotation("Arrow"), "unsupported annotation kind: Arrow" },
        { "edges are inside", annotation("line", [](auto& a) { a.x = 1.0; a.y = 0.0; }), "" },
        { "x past the edge", annotation("line", [](auto& a) { a.x = 1.0000001; }), "annotation x must be normalized between zero and one" },
        { "y NaN", annotation("line", [](auto& a) { a.y = NAN; }), "annotation y must be normalized between zero and one" },
        { "height checked when present", annotation("text", [](auto& a) { a.height = -0.1; }), "annotation height must be normalized between zero and one" },
        { "line without y2", annotation("line", [](auto& a) { a.y2.reset(); }), "line annotations require x2 and y2" },
        { "arrow without x2", annotation("arrow", [](auto& a) { a.x2.reset(); }), "arrow annotations require x2 and y2" },
        { "white space only", annotation("text", [](auto& a) { a.text = "   \u3000\n"; }), "text annotations require non-empty text" },
        { "no text", annotation("text", [](auto& a) { a.text.reset(); }), "text annotations require non-empty text" },
        // Characters, not bytes: 2000 emoji are 8000 bytes.
        { "2000 emoji", annotation("text", [](auto& a) { a.text = repeated("😀", 2000); }), "" },
        { "2001 characters", annotation("text", [](auto& a) { a.text = repeated("a", 2001); }), "text annotations may contain at most 2000 characters" },
        { "number 0", annotation("number", [](auto& a) { a.number = 0; }), "number annotations must be between one and 999" },
        { "number 1000", annotation("number", [](auto& a) { a.number = 1000; }), "number annotations must be between one and 999" },
        { "no number", annotation("number", [](auto& a) { a.number.reset(); }), "number annotations must be between one and 999" },
        { "rectangle to the edge", annotation("rectangle", [](auto& a) { a.x = 0.5; a.width = 0.5; }), "" },
        { "rectangle past the edge", annotation("rectangle", [](auto& a) { a.x = 0.5; a.width = 0.5000001; }), "rectangle annotations must fit inside the canvas" },
        { "rectangle without width", annotation("rectangle", [](auto& a) { a.width = 0; }), "rectangle annotations require positive width and height" },
        { "ellipse without height", annotation("ellipse", [](auto& a) { a.height.reset(); }), "ellipse annotations require positive width and height" },
        { "stroke 0", annotation("line", [](auto& a) { a.stroke_width = 0; }), "annotation stroke_width must be between zero and 64 pixels" },
        { "stroke 64", annotation("line", [](auto& a) { a.stroke_width = 64; }), "" },
        { "stroke 64.0001", annotation("line", [](auto& a) { a.stroke_width = 64.0001; }), "annotation stroke_width must be between zero and 64 pixels" },
        { "font 256", annotation("text", [](auto& a) { a.font_size = 256; }), "" },
        { "font infinite", annotation("text", [](auto& a) { a.font_size = INFINITY; }), "annotation font_size must be between zero and 256 pixels" },
        { "colour with #", annotation("line", [](auto& a) { a.color = "#ff0000"; }), "" },
        { "colour without #", annotation("line", [](auto& a) { a.color = "FF0000"; }), "" },
        { "colour with alpha", annotation("line", [](auto& a) { a.color = "#ff000080"; }), "" },
        { "short colour", annotation("line", [](auto& a) { a.color = "#f00"; }), "annotation color must be #RRGGBB or #RRGGBBAA" },
        { "not hexadecimal", annotation("line", [](auto& a) { a.color = "#ff00zz"; }), "annotation color must be #RRGGBB or #RRGGBBAA" },
        { "empty range", annotation("line", [](auto& a) { a.start_seconds = 2; a.end_seconds = 2; }), "annotation time range is invalid" },
        { "short range", annotation("line", [](auto& a) { a.start_seconds = 0; a.end_seconds = 0.1; }), "" },
        { "end alone", annotation("line", [](auto& a) { a.end_seconds = 3; }), "" },
        { "negative start", annotation("line", [](auto& a) { a.start_seconds = -1; }), "annotation time range is invalid" },
    };
    for (auto const& c : cases) {
        auto result = c.annotation.validate();
        // Success is turned into an empty string, so one comparison covers both outcomes, and a
        // wrong message fails just like a wrong verdict.
        EXPECT_EQ(result ? "" : result.error().full(), c.error) << c.what;
    }
}

TEST(CameraMotion, Validate)
{
    // Speed 0 and a negative acceleration are part of the valid base, so neither may be refused.
    KenBurns ken_burns { { 0.5, 0.25, 0.5005, 0.5 }, 0, -1, 1920, 1080 };
    CrashZoom crash_zoom { { { 0, 0, 0.5, 0.5 } }, 1, 0.5, 0.1, 1920, 1080 };
    struct Case {
        char const* what;
        StillCameraMotion motion;
        std::string_view error;
    };
    // These helpers copy the base motion before changing it, so rows do not affect each other.
    // They return the concrete type, which then converts to the variant in the table.
    auto ken_burns_with = [&](auto change) { auto motion = ken_burns; change(motion); return motion; };
    auto crash_zoom_with = [&](auto change) { auto motion = crash_zoom; change(motion); return motion; };
    // The width of 0.502 gives 0.5 + 0.502 = 1.002, beyond the tolerance. The row without crops
    // also sets a NaN speed, and the expected message shows that the crop count is checked before
    // the numbers. In the last row the first crop is valid, so passing requires more than a good
    // first crop: a later one at x = -0.1 is enough to refuse the motion.
    Case const cases[] = {
        // 0.5 + 0.5005 = 1.0005 is within the 0.001 tolerance.
        { "Ken Burns within tolerance", ken_burns, "" },
        { "Ken Burns past tolerance", ken_burns_with([](auto& m) { m.target.width = 0.502; }), "Ken Burns target must be normalized inside the output frame" },
        { "Ken Burns size first", ken_burns_with([](auto& m) { m.width = 0; }), "Ken Burns settings are invalid" },
        { "Ken Burns NaN acceleration", ken_burns_with([](auto& m) { m.acceleration = NAN; }), "Ken Burns settings are invalid" },
        { "Ken Burns zero target", ken_burns_with([](auto& m) { m.target.height = 0; }), "Ken Burns target must be normalized inside the output frame" },
        { "crash zoom", crash_zoom, "" },
        { "no crops, before the numbers", crash_zoom_with([](auto& m) { m.crops.clear(); m.speed = NAN; }), "a crash zoom needs between one and four crop targets" },
        { "five crops", crash_zoom_with([](auto& m) { m.crops.assign(5, m.crops[0]); }), "a crash zoom needs between one and four crop targets" },
        { "four crops", crash_zoom_with([](auto& m) { m.crops.assign(4, m.crops[0]); }), "" },
        { "infinite shake", crash_zoom_with([](auto& m) { m.shake = INFINITY; }), "crash zoom settings are invalid" },
        { "zero height", crash_zoom_with([](auto& m) { m.height = 0; }), "crash zoom settings are invalid" },
        { "second crop outside", crash_zoom_with([](auto& m) { m.crops.push_back({ -0.1, 0, 0.5, 0.5 }); }), "crash zoom targets must be normalized inside the output frame" },
    };
    for (auto const& c : cases) {
        // Takes the variant, so one call serves both kinds of motion and the message tells which
        // rules were applied.
        auto result = validate_camera_motion(c.motion);
        EXPECT_EQ(result ? "" : result.error().full(), c.error) << c.what;
    }
}

}
