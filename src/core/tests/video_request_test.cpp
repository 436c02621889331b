/*
 * Pins down the exact JSON that write_request produces for the media requests: key order, number
 * format, nulls for absent values and escaping. Each test builds a request from plain structs and
 * compares the whole text, so a renamed, moved or dropped key shows up as a difference. The
 * successful cases go through one helper, while the refusal test calls write_request itself
 * because it needs the error and the untouched output string.
 */
#include "core/video/native.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmox_core::video;
using namespace std::string_literals;

namespace {

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a failed
// write it still returns the text, so the caller's comparison normally fails as well.
std::string written(NativeRequest const& request)
{
    std::string text;
    auto result = write_request(text, request);
    EXPECT_TRUE(result) << result.error().full();
    return text;
}

TEST(VideoRequest, InspectAndPresenter)
{
    std::filesystem::path source = "/rec/screen.mov";
    EXPECT_EQ(written(request::Inspect { source }), R"({"operation":"inspect","source":"/rec/screen.mov"})");

    std::filesystem::path companion = "/rec/camera.mov";
    std::filesystem::path destination = "/rec/screen.presenter-composed.mp4";
    // The adjacent raw literals join into one string without a separator, so each piece has to
    // carry its own commas.
    EXPECT_EQ(written(request::FlattenPresenter { source, companion, destination, 1920, 1080, 1.5, true }),
        R"({"operation":"flatten_presenter","screen":"/rec/screen.mov","companion":"/rec/camera.mov",)"
        R"("destination":"/rec/screen.presenter-composed.mp4","width":1920,"height":1080,)"
        R"("companion_lead_seconds":1.5,"mix_system_audio":true})");
}

TEST(VideoRequest, PlainExportWritesNullsAndEmptyLists)
{
    std::filesystem::path source = "/rec/in.mov";
    std::filesystem::path destination = "/out/movie.mp4";
    ExportSpec spec;
    // JSON has no NaN, so the writer is expected to put null in its place.
    spec.filters.brightness = std::numeric_limits<double>::quiet_NaN();
    // The struct takes width before fps, while the JSON has fps first. The gif block is written
    // even though the default format is mp4.
    spec.gif = { std::nullopt, 15 };
    EXPECT_EQ(written(request::Export { source, destination, spec }),
        R"({"operation":"export","source":"/rec/in.mov","destination":"/out/movie.mp4","spec":{"format":"mp4",)"
        R"("trim":null,"cuts":[],"overlays":[],"motion":[],"effects":[],"camera_motion":null,)"
        R"("filters":{"speed":1.0,"grayscale":false,"brightness":null,"contrast":1.0,"saturation":1.0},)"
        R"("looping":{"mode":"forever"},"gif":{"fps":15,"width":null}}})");
}

TEST(VideoRequest, GifExportWithEverySetting)
{
    std::filesystem::path source = "/rec/in.mov";
    std::filesystem::path destination = "/out/ünï.gif";
    ExportSpec spec;
    spec.format = ExportFormat::Gif;
    // Whole numbers in floating-point fields keep a decimal part: 2 is written as 2.0. Integer
    // fields such as fps and count stay bare.
    spec.trim = Trim { 2, 10.5 };
    spec.cuts = { { 4, 5 }, { 7.25, 7.5 } };
    spec.overlays = { { "/tmp/o.png", 0, 1.5 } };
    spec.motion = { { "/tmp/m.png", { { 1, 10, 20.5 } }, std::array<double, 2> { 1, 1.5 } } };
    spec.effects = { { "/tmp/e.png", 2, 3, "bounceGlow", CameraTarget { 0, 0, 64, 64 } } };
    // The variant's alternative decides the "kind" text, here crash_zoom, and which keys follow
    // it.
    spec.camera_motion = CrashZoom { { { 0.1, 0.2, 0.5, 0.5 } }, 1.5, 0.8, 0.25, 1920, 1080 };
    // The order here is speed, brightness, contrast, saturation, grayscale, but the JSON puts
    // grayscale second. A value added in the wrong place may still compile, since numbers and bool
    // convert to each other in some directions.
    spec.filters = { 2, 0.1, 1.2, 0, true };
    spec.looping = looping::Times { 3 };
    spec.gif = { 800, 15 };
    EXPECT_EQ(written(request::Export { source, destination, spec }),
        R"({"operation":"export","source":"/rec/in.mov","destination":"/out/ünï.gif","spec":{"format":"gif",)"
        R"("trim":{"start":2.0,"end":10.5},"cuts":[{"start":4.0,"end":5.0},{"start":7.25,"end":7.5}],)"
        R"("overlays":[{"png":"/tmp/o.png","start":0.0,"end":1.5}],)"
        R"("motion":[{"png":"/tmp/m.png","path":[[1.0,10.0,20.5]],"span":[1.0,1.5]}],)"
        R"("effects":[{"png":"/tmp/e.png","start":2.0,"end":3.0,"kind":"bounceGlow","crop":{"x":0.0,"y":0.0,"width":64.0,"height":64.0}}],)"
        R"("camera_motion":{"kind":"crash_zoom","crops":[{"x":0.1,"y":0.2,"width":0.5,"height":0.5}],"speed":1.5,"crash":0.8,"shake":0.25,"width":1920,"height":1080},)"
        R"("filters":{"speed":2.0,"grayscale":true,"brightness":0.1,"contrast":1.2,"saturation":0.0},)"
        R"("looping":{"mode":"times","count":3},"gif":{"fps":15,"width":800}}})");
}

TEST(VideoRequest, AnimateStillWithKenBurns)
{
    std::filesystem::path source = "/shots/still.png";
    std::filesystem::path destination = "/out/still.gif";
    // The end lies before the start and is still written: the writer formats values and does not
    // judge ranges. 1e-7 also shows that small numbers come out in exponent form.
    std::vector<EffectOverlay> effects = { { "/tmp/e.png", 0.5, 1e-7, "confettiBurst", std::nullopt } };
    std::optional<StillCameraMotion> motion = KenBurns { { 0.25, 0.25, 0.5, 0.5 }, 1, -0.5, 800, 600 };
    GifSpec gif { std::nullopt, 12 };
    Looping looping = looping::PingPong {};
    // Here gif comes before looping, the reverse of their order inside an export spec.
    EXPECT_EQ(written(request::AnimateStill { source, destination, 3, effects, motion, gif, looping }),
        R"({"operation":"animate_still","source":"/shots/still.png","destination":"/out/still.gif","duration":3.0,)"
        R"("effects":[{"png":"/tmp/e.png","start":0.5,"end":1e-7,"kind":"confettiBurst","crop":null}],)"
        R"("camera_motion":{"kind":"ken_burns","target":{"x":0.25,"y":0.25,"width":0.5,"height":0.5},"speed":1.0,"acceleration":-0.5,"width":800,"height":600},)"
        R"("gif":{"fps":12,"width":null},"looping":{"mode":"ping_pong"}})");

    std::optional<StillCameraMotion> none;
    looping = looping::Once {};
    // An empty effects list becomes [] and an empty camera motion becomes null; neither key is
    // left out.
    EXPECT_EQ(written(request::AnimateStill { source, destination, 0.25, {}, none, gif, looping }),
        R"({"operation":"animate_still","source":"/shots/still.png","destination":"/out/still.gif","duration":0.25,)"
        R"("effects":[],"camera_motion":null,"gif":{"fps":12,"width":null},"looping":{"mode":"once"}})");
}

TEST(VideoRequest, RenderAnnotationsEscapesText)
{
    std::optional<std::filesystem::path> no_source;
    std::filesystem::path destination = "/out/a.png";
    // The s suffix makes a std::string of the full literal length. As a plain C string the text
    // would end at \0, and the NUL and the exclamation mark after it would be lost.
    HeadlessAnnotation text { .kind = "text", .x = 0.5, .y = 0, .text = "two\nlines \"quoted\" \\ tab\t nul\0!"s, .color = "#ff000080", .font_size = 24 };
    // A start of 0 is a value, not an absence, so it is expected as 0.0 where the text annotation
    // above has null.
    HeadlessAnnotation number { .kind = "number", .x = 1, .y = 1, .number = 7, .start_seconds = 0, .end_seconds = 2.5 };
    std::vector<HeadlessAnnotation> annotations = { text, number };
    auto request = written(request::RenderAnnotations { no_source, destination, 640, 480, annotations });
    EXPECT_EQ(request,
        R"({"operation":"render_annotations","source":null,"destination":"/out/a.png","width":640,"height":480,"annotations":[)"
        R"({"kind":"text","x":0.5,"y":0.0,"x2":null,"y2":null,"width":null,"height":null,"text":"two\nlines \"quoted\" \\ tab\t nul\u0000!",)"
        R"("number":null,"color":"#ff000080","stroke_width":null,"font_size":24.0,"start_seconds":null,"end_seconds":null},)"
        R"({"kind":"number","x":1.0,"y":1.0,"x2":null,"y2":null,"width":null,"height":null,"text":null,)"
        R"("number":7,"color":null,"stroke_width":null,"font_size":null,"start_seconds":0.0,"end_seconds":2.5}]})");
    EXPECT_EQ(request.find('\0'), std::string::npos);

    std::optional<std::filesystem::path> source = std::filesystem::path("/shots/in.png");
    EXPECT_EQ(written(request::RenderAnnotations { source, destination, 1, 1, {} }),
        R"({"operation":"render_annotations","source":"/shots/in.png","destination":"/out/a.png","width":1,"height":1,"annotations":[]})");
}

TEST(VideoRequest, PathThatIsNotUtf8IsRefused)
{
    std::filesystem::path source = "/rec/in.mov";
    // The byte 0xFF does not occur anywhere in valid UTF-8.
    std::filesystem::path overlay = "/tmp/\xff.png";
    ExportSpec spec;
    spec.overlays = { { overlay, 0, 1 } };
    // A failed write must leave the caller's string alone. The bad path sits deep in the spec,
    // behind a valid source and destination, so the refusal comes for a request whose first parts
    // are fine.
    std::string text = "kept";
    auto result = write_request(text, request::Export { source, "/out/a.mp4", spec });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(text, "kept");
}

}
