/*
 * Checks how the engine reads its JSON requests: those written by the client's own writer,
 * hand-written ones with members missing or loosely given, and broken ones with their exact error
 * messages. Client and engine each have their own request types, and the `video` alias marks the
 * client's. The round trips thus guard the agreement between the two sides: a member renamed or
 * reshaped on one side alone shows up here.
 */
#include "core/video/native.hpp"
#include "media/request.hpp"

#include <gtest/gtest.h>

using namespace velmox_media;
namespace video = velmox_core::video;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed decoding
// yields an empty Case, so the caller's checks still run; a request of another kind makes std::get
// throw, which ends the test as failed.
template<typename Case>
Case decoded(std::string_view text)
{
    auto request = decode_request(text);
    EXPECT_TRUE(request) << text << ": " << request.error().message;
    if (!request)
        return {};
    EXPECT_TRUE(std::holds_alternative<Case>(*request)) << text;
    return std::get<Case>(*request);
}

// Case is the engine's type and has to be named by the caller, as nothing in the client's request
// lets the compiler deduce it.
template<typename Case>
Case round_trip(video::NativeRequest const& request)
{
    std::string text;
    EXPECT_TRUE(video::write_request(text, request));
    return decoded<Case>(text);
}

// What the client writes, the engine reads back member for member.
TEST(MediaRequest, ClientRequestsDecode)
{
    std::filesystem::path source = "/rec/in.mov";
    std::filesystem::path destination = "/out/a.gif";
    video::ExportSpec spec;
    spec.format = video::ExportFormat::Gif;
    spec.trim = video::Trim { 2, 10.5 };
    // The numbers run backwards, and the cut must still come back with its start at 5, neither
    // swapped nor dropped.
    spec.cuts = { { 5, 3 } };
    spec.overlays = { { "/o.png", 0, 1.5 } };
    spec.motion = { { "/m.png", { { 1, 10, 20 }, { 2, 30, 40 } }, std::array<double, 2> { 1, 2 } } };
    spec.effects = { { "/e.png", 2, 3, "spiralGrow", video::CameraTarget { 1, 2, 3, 4 } } };
    // The client has a type for each camera motion, while the engine has one struct with a kind
    // string. A crash zoom fills the list of crops and leaves the target empty.
    spec.camera_motion = video::CrashZoom { { { 0.1, 0.2, 0.5, 0.5 }, { 0, 0, 1, 1 } }, 1.5, 0.8, 0.25, 1920, 1080 };
    spec.filters = { 2, 0.1, 1.2, 0.5, true };
    // Here the mode is a type and the count belongs to Times alone; the engine keeps mode and
    // count side by side.
    spec.looping = video::looping::Times { 3 };
    spec.gif = { 800, 15 };

    auto exported = round_trip<request::Export>(video::request::Export { source, destination, spec });
    EXPECT_EQ(exported.source, source);
    EXPECT_EQ(exported.destination, destination);
    auto const& s = exported.spec;
    EXPECT_EQ(s.format, ExportFormat::Gif);
    // The ASSERT checks on optionals and sizes stop the test before a value that is not there
    // would be read.
    ASSERT_TRUE(s.trim);
    EXPECT_EQ(s.trim->end, 10.5);
    ASSERT_EQ(s.cuts.size(), 1u);
    EXPECT_EQ(s.cuts[0].start, 5); // the engine gets the cuts as listed
    ASSERT_EQ(s.overlays.size(), 1u);
    EXPECT_EQ(s.overlays[0].png, "/o.png");
    ASSERT_EQ(s.motion.size(), 1u);
    ASSERT_EQ(s.motion[0].path.size(), 2u);
    // A path point travels as a list of three numbers, the last being y, so { 2, 30, 40 } gives
    // 40.
    EXPECT_EQ(s.motion[0].path[1].y, 40);
    ASSERT_TRUE(s.motion[0].span);
    EXPECT_EQ(s.motion[0].span->end, 2);
    ASSERT_EQ(s.effects.size(), 1u);
    EXPECT_EQ(s.effects[0].kind, "spiralGrow");
    ASSERT_TRUE(s.effects[0].crop);
    EXPECT_EQ(s.effects[0].crop->height, 4);
    ASSERT_TRUE(s.camera_motion);
    EXPECT_EQ(s.camera_motion->kind, "crash_zoom");
    EXPECT_EQ(s.camera_motion->crops.size(), 2u);
    EXPECT_FALSE(s.camera_motion->target);
    EXPECT_EQ(s.camera_motion->shake, 0.25);
    EXPECT_EQ(s.camera_motion->height, 1080u);
    EXPECT_TRUE(s.filters.grayscale);
    EXPECT_EQ(s.filters.saturation, 0.5);
    EXPECT_EQ(s.looping.mode, LoopMode::Times);
    EXPECT_EQ(s.looping.count, 3);
    EXPECT_EQ(s.gif.fps, 15);
    EXPECT_EQ(s.gif.width, 800);

    std::vector<video::EffectOverlay> effects;
    // A Ken Burns motion has a single target where the crash zoom has a list of crops.
    std::optional<video::StillCameraMotion> motion = video::KenBurns { { 0.25, 0.25, 0.5, 0.5 }, 1, 0.5, 800, 600 };
    video::GifSpec gif { std::nullopt, 12 };
    video::Looping looping = video::looping::PingPong {};
    auto animated = round_trip<request::AnimateStill>(video::request::AnimateStill { source, destination, 3, effects, motion, gif, looping });
    EXPECT_EQ(animated.duration, 3);
    ASSERT_TRUE(animated.camera_motion && animated.camera_motion->target);
    EXPECT_EQ(animated.camera_motion->kind, "ken_burns");
    EXPECT_EQ(animated.camera_motion->target->x, 0.25);
    EXPECT_EQ(animated.camera_motion->acceleration, 0.5);
    // A width left out must stay absent and not turn into 0.
    EXPECT_EQ(animated.gif.width, std::nullopt);
    EXPECT_EQ(animated.looping.mode, LoopMode::PingPong);

    std::optional<std::filesystem::path> no_source;
    // The line break has to be escaped in the JSON and come back as a real one. Members not set
    // here, such as x2, must come back empty.
    std::vector<video::HeadlessAnnotation> annotations = { { .kind = "text", .x = 0.5, .y = 0.5, .text = "a\nb", .number = 4, .color = "#fff000", .end_seconds = 2 } };
    auto rendered = round_trip<request::RenderAnnotations>(video::request::RenderAnnotations { no_source, destination, 640, 480, annotations });
    EXPECT_FALSE(rendered.source);
    EXPECT_EQ(rendered.width, 640u);
    ASSERT_EQ(rendered.annotations.size(), 1u);
    EXPECT_EQ(rendered.annotations[0].text, "a\nb");
    EXPECT_EQ(rendered.annotations[0].number, 4u);
    EXPECT_EQ(rendered.annotations[0].end_seconds, 2);
    EXPECT_EQ(rendered.annotations[0].x2, std::nullopt);

    auto flattened = round_trip<request::FlattenPresenter>(video::request::FlattenPresenter { source, "/cam.mov", destination, 1280, 720, 0.75, true });
    EXPECT_EQ(flattened.companion, "/cam.mov");
    EXPECT_EQ(flattened.companion_lead_seconds, 0.75);
    EXPECT_TRUE(flattened.mix_system_audio);

    EXPECT_EQ(round_trip<request::Inspect>(video::request::Inspect { source }).source, source);
}

// The engine's own reading of what a request leaves out or says loosely.
TEST(MediaRequest, EngineDefaults)
{
    // Wraps the given members in an otherwise complete export request. They land between the
    // overlays and the filters, so they must carry motion, effects, looping and gif, with no comma
    // at either end.
    auto spec = [](std::string_view members) {
        return decoded<request::Export>(std::string(R"({"operation":"export","source":"/a","destination":"/b","spec":{"format":"webm","cuts":[],"overlays":[],)")
            + std::string(members)
            + R"(,"filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1}}})")
            .spec;
    };
    // An unknown format falls back to MP4 and an unknown loop mode to playing once, and 0 frames
    // per second is raised to 1. None of these is an error.
    auto plain = spec(R"("motion":[],"effects":[],"looping":{"mode":"bounce"},"gif":{"fps":0})");
    EXPECT_EQ(plain.format, ExportFormat::Mp4);
    EXPECT_FALSE(plain.trim);
    EXPECT_FALSE(plain.camera_motion);
    EXPECT_EQ(plain.looping.mode, LoopMode::Once);
    EXPECT_EQ(plain.gif.fps, 1);
    EXPECT_EQ(plain.gif.width, std::nullopt);

    // A path point needs three numbers: [1,2] is dropped, while [1,2,3,4] is kept without its
    // fourth, so y is 3. A span of one number counts as no span, and a null crop as no crop. The
    // unknown member at the end is skipped.
    auto loose = spec(R"("motion":[{"png":"/m.png","path":[[1,2],[1,2,3,4]],"span":[5]}],)"
                      R"("effects":[{"png":"/e.png","start":0,"end":1,"kind":"x","crop":null}],)"
                      R"("camera_motion":{"kind":"crash_zoom","speed":1,"acceleration":-1,"width":10,"height":10},)"
                      R"("looping":{"mode":"times","count":null},"gif":{"fps":10,"width":null},"unknown":[{}])");
    ASSERT_EQ(loose.motion.size(), 1u);
    ASSERT_EQ(loose.motion[0].path.size(), 1u);
    EXPECT_EQ(loose.motion[0].path[0].y, 3);
    EXPECT_FALSE(loose.motion[0].span);
    EXPECT_FALSE(loose.effects[0].crop);
    // A crash zoom without crops or crash strength is accepted with an empty list and 0, and a
    // negative acceleration is read as none given.
    ASSERT_TRUE(loose.camera_motion);
    EXPECT_TRUE(loose.camera_motion->crops.empty());
    EXPECT_EQ(loose.camera_motion->crash, 0);
    EXPECT_FALSE(loose.camera_motion->acceleration);
    EXPECT_EQ(loose.looping.mode, LoopMode::Times);
    // Looping by count with a null count means one play.
    EXPECT_EQ(loose.looping.count, 1);

    // The operation comes last and the other members in reverse, so the decoder cannot rely on
    // their order. A negative lead is raised to 0.
    auto presenter = decoded<request::FlattenPresenter>(R"({"mix_system_audio":false,"companion_lead_seconds":-2,"height":1,"width":1,"destination":"/c","companion":"/b","screen":"/a","operation":"flatten_presenter"})");
    EXPECT_EQ(presenter.companion_lead_seconds, 0);
    // An absent source is allowed for annotations and reads as none.
    EXPECT_EQ(decoded<request::RenderAnnotations>(R"({"operation":"render_annotations","destination":"/c","width":1,"height":1,"annotations":[]})").source, std::nullopt);
}

// Pins the whole text of each message, position included, so a change in wording or in the
// counting of columns fails here.
TEST(MediaRequest, DecodingFailures)
{
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Columns count from 1 and point at the character where the fault became certain. In
    // {"operation":7} that is the 7, at column 14. A repeated member is reported at the closing
    // quote of its second name, column 45, and a missing one at the brace that closes its object:
    // the empty looping object ends at column 116.
    Case const cases[] = {
        { R"({"operation":"inspect","source":"/a","source":"/b"})", "invalid native media request: duplicate field `source` at line 1 column 45" },
        { R"({"operation":7})", "invalid native media request: invalid type: integer `7`, expected a string at line 1 column 14" },
        { R"({"operation":"render_annotations","destination":"/c","width":1,"height":1,"annotations":[{"kind":"text","x":"0"}]})",
            "invalid native media request: invalid type: string \"0\", expected f64 at line 1 column 111" },
        { R"({"operation":"animate_still","source":"/a","destination":"/b","duration":1,"effects":[],"gif":{"fps":1},"looping":{}})",
            "invalid native media request: missing field `mode` at line 1 column 116" },
        { R"({"operation":"export","source":"/a","destination":"/b","spec":{"format":"gif","cuts":[],"overlays":[],"motion":[{"png":"/m","path":[["x"]]}],"effects":[],"filters":{},"looping":{"mode":"once"},"gif":{"fps":1}}})",
            "invalid native media request: invalid type: string \"x\", expected f64 at line 1 column 136" },
        // Fails on the last member, after the paths and lists before it own memory; they must be freed.
        { R"({"operation":"export","source":"/recordings/a long recording name.mov","destination":"/exports/a long export name.gif","spec":{"format":"gif","cuts":[{"start":1,"end":2}],"overlays":[{"png":"/overlays/a long overlay name.png","start":0,"end":1}],"motion":[],"effects":[],"filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1},"looping":{"mode":"once"}}})",
            "invalid native media request: missing field `gif` at line 1 column 380" },
    };
    // The request text is printed on failure, as the cases have no names.
    for (auto const& c : cases) {
        auto request = decode_request(c.text);
        ASSERT_FALSE(request) << c.text;
        // Whatever the fault in the text, the error code is the same.
        EXPECT_EQ(request.error().code, 1);
        EXPECT_EQ(request.error().message, c.message);
    }
}

}
