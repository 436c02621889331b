/*
 * Tests the video client against FakeEngine, which takes the engine's place, counts the calls,
 * keeps the request text and gives the answer and status that a test has set. Input the client can
 * judge by itself must be refused before the engine is reached, so those tests compare the error
 * text and the call count. Accepted input is checked through the JSON sent to the engine and
 * through the way its answer is turned into a result. The fake's state is shared between tests, so
 * the fixture resets it before each one.
 */
#include "core/gif/gif.hpp"
#include "core/video/video.hpp"
#include "fake_engine.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <functional>

using namespace velmox_core::video;
using velmox::test::TempDir;
using velmox::test::read_file;
using velmox::test::write_file;

namespace {

// Gives each test a reset engine and two input files that exist. Their contents are not real
// media, which is enough because the requests end at the fake engine.
class VideoClient : public testing::Test {
protected:
    void SetUp() override
    {
        // Without this, the call count and the answer left by an earlier test would carry over,
        // and checks such as zero calls would depend on test order.
        FakeEngine::reset();
        write_file(m_source, "movie");
        write_file(m_image, "png");
    }

    TempDir m_dir;
    // The paths are built from m_dir and members are initialised in the order of declaration, so
    // m_dir has to stay above them.
    std::filesystem::path m_source = m_dir / "in.mov";
    std::filesystem::path m_image = m_dir / "overlay.png";
    // This file is never created; it serves wherever a path must not exist.
    std::filesystem::path m_missing = m_dir / "missing.png";
};

TEST(NormalizeCuts, Table)
{
    auto const inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* what;
        std::optional<Trim> trim;
        std::vector<Trim> cuts;
        std::vector<std::pair<double, double>> expected;
    };
    // Reversed ends are swapped, so 5 to 3 becomes 3 to 5, which already contains 3.0005 to 4. In
    // the sorted row, 1 to 2 and 1.5 to 3 overlap and become 1 to 3, while 3.002 starts two
    // milliseconds later and stays separate. A cut from 2 to 2.0005 lasts half a millisecond and
    // is dropped. Values that are not finite are dropped silently here, whereas export_ reports
    // them as an error.
    Case const cases[] = {
        { "reversed and touching within a millisecond", std::nullopt, { { 5, 3 }, { 3.0005, 4 } }, { { 3, 5 } } },
        { "shorter than a millisecond", std::nullopt, { { 2, 2.0005 } }, {} },
        { "not finite", std::nullopt, { { NAN, 3 }, { 1, inf } }, {} },
        { "clipped to the trim", Trim { 2, 10 }, { { 0, 3 }, { 9, 12 } }, { { 2, 3 }, { 9, 10 } } },
        { "sorted and merged", std::nullopt, { { 6, 7 }, { 1, 2 }, { 1.5, 3 }, { 3.002, 4 } }, { { 1, 3 }, { 3.002, 4 }, { 6, 7 } } },
        { "negative clipped to zero", std::nullopt, { { -2, 1 } }, { { 0, 1 } } },
        { "outside the trim", Trim { 2, 10 }, { { 11, 12 } }, {} },
    };
    for (auto const& c : cases) {
        std::vector<std::pair<double, double>> got;
        for (auto const& range : normalize_cuts(c.trim, c.cuts))
            got.emplace_back(range.start, range.end);
        // Exact comparison of doubles works because the expected ends are taken over from the
        // input or the trim and are not results of arithmetic.
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(VideoClient, ExportChecksBeforeTheEngine)
{
    struct Case {
        char const* what;
        // Edits a default spec and an existing source, spoiling one thing per row, so that the
        // error can be traced to that change.
        std::function<void(ExportSpec&, std::filesystem::path&)> change;
        std::string error;
    };
    auto const missing = m_missing.string();
    // The cut from 0 to 12 covers the whole trim from 2 to 10, so nothing is left to export. The
    // GIF settings are checked although the destination is an MPEG-4 file, and the images of
    // motions and effects are looked up just like those of overlays.
    Case const cases[] = {
        { "missing source", [&](auto&, auto& source) { source = m_missing; }, "source video " + missing + " does not exist" },
        { "empty trim", [](auto& spec, auto&) { spec.trim = Trim { 4, 4 }; }, "trim range is empty or invalid (4.00s to 4.00s)" },
        { "NaN trim", [](auto& spec, auto&) { spec.trim = Trim { NAN, 4 }; }, "trim range is empty or invalid (nans to 4.00s)" },
        { "cuts remove all", [](auto& spec, auto&) { spec.trim = Trim { 2, 10 }; spec.cuts = { { 0, 12 } }; }, "removed time ranges leave no video to export" },
        { "non-finite cut", [](auto& spec, auto&) { spec.cuts = { { NAN, 3 } }; }, "removed time ranges must contain finite timestamps" },
        { "speed 0", [](auto& spec, auto&) { spec.filters.speed = 0; }, "media filter settings must contain finite values and a positive speed" },
        { "infinite contrast", [](auto& spec, auto&) { spec.filters.contrast = INFINITY; }, "media filter settings must contain finite values and a positive speed" },
        { "missing motion image", [&](auto& spec, auto&) { spec.overlays = { { m_image, 0, 1 } }; spec.motion = { { m_missing, {}, {} } }; }, "overlay image " + missing + " does not exist" },
        { "missing effect image", [&](auto& spec, auto&) { spec.effects = { { m_missing, 0, 1, "spiralGrow", {} } }; }, "overlay image " + missing + " does not exist" },
        { "camera motion", [](auto& spec, auto&) { spec.camera_motion = CrashZoom {}; }, "a crash zoom needs between one and four crop targets" },
        { "fps 0 on an MPEG-4 export", [](auto& spec, auto&) { spec.gif.fps = 0; }, "GIF frame rate must be positive" },
        { "GIF width 0", [](auto& spec, auto&) { spec.gif.width = 0; }, "GIF output width must be positive" },
    };
    for (auto const& c : cases) {
        // The spec and the source are made anew for each row, because the row's function changes
        // them in place.
        ExportSpec spec;
        auto source = m_source;
        c.change(spec, source);
        auto result = export_(FakeEngine::execute, source, m_dir / "out.mp4", spec);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().full(), c.error) << c.what;
    }
    // One check after the loop covers all rows: none of the refused specs reached the engine.
    EXPECT_EQ(FakeEngine::calls, 0);
}

TEST_F(VideoClient, ExportSendsTheSpecUnchanged)
{
    ExportSpec spec;
    spec.filters.speed = 50; // the engine clamps it, not the client
    // The ends are reversed on purpose. normalize_cuts would give 3 to 5, but the request must
    // still carry 5 to 3, which shows that the client does not send the normalised form.
    spec.cuts = { { 5, 3 } };
    spec.overlays = { { m_image, 0, 1 } };
    auto destination = m_dir / "new" / "deeper" / "out.mp4";
    auto result = export_(FakeEngine::execute, m_source, destination, spec);
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, destination);
    EXPECT_TRUE(std::filesystem::is_directory(destination.parent_path()));
    EXPECT_NE(FakeEngine::request.find(R"("cuts":[{"start":5.0,"end":3.0}])"), std::string::npos) << FakeEngine::request;
    EXPECT_NE(FakeEngine::request.find(R"("speed":50.0)"), std::string::npos);

    // A path in the engine's answer takes precedence over the requested one. With the answer "{}"
    // further down, the requested path is returned instead.
    FakeEngine::answer = R"({"path":"/elsewhere/out.mp4"})";
    result = export_(FakeEngine::execute, m_source, destination, spec);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "/elsewhere/out.mp4");

    // A bare file name makes no directory; the engine resolves it.
    FakeEngine::answer = "{}";
    result = export_(FakeEngine::execute, m_source, "out.mp4", spec);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "out.mp4");

    // An ordinary file where the parent directory should be makes creating the directory fail, and
    // the error names that directory rather than the destination.
    write_file(m_dir / "file", "");
    result = export_(FakeEngine::execute, m_source, m_dir / "file" / "out.mp4", spec);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "could not create " + (m_dir / "file").string() + ": Not a directory");
}

TEST_F(VideoClient, GifFromVideo)
{
    auto result = velmox_core::gif::from_video(FakeEngine::execute, m_source, m_dir / "a.gif", { .width = 800, .fps = 15, .loops = 0 });
    ASSERT_TRUE(result) << result.error().full();
    // The whole request is compared, so a renamed field, a different order or a changed default
    // shows up here. It also shows that zero loops are sent as "forever".
    EXPECT_EQ(FakeEngine::request,
        R"({"operation":"export","source":")" + m_source.string() + R"(","destination":")" + (m_dir / "a.gif").string() + R"(","spec":{"format":"gif",)"
        R"("trim":null,"cuts":[],"overlays":[],"motion":[],"effects":[],"camera_motion":null,)"
        R"("filters":{"speed":1.0,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0},)"
        R"("looping":{"mode":"forever"},"gif":{"fps":15,"width":800}}})");

    // An unset width is sent as null rather than left out, and a loop count of 3 becomes the mode
    // "times" with that count.
    result = velmox_core::gif::from_video(FakeEngine::execute, m_source, m_dir / "a.gif", { .width = std::nullopt, .fps = 10, .loops = 3 });
    ASSERT_TRUE(result);
    EXPECT_NE(FakeEngine::request.find(R"("looping":{"mode":"times","count":3},"gif":{"fps":10,"width":null})"), std::string::npos) << FakeEngine::request;
}

TEST_F(VideoClient, AnimateStill)
{
    // The defaults are valid settings, so a row only has to name the argument it wants to vary.
    auto animate = [&](double duration, std::optional<StillCameraMotion> const& motion = {}, GifSpec gif = { std::nullopt, 15 }, std::vector<EffectOverlay> effects = {}) {
        return animate_still_with_camera_motion_cancellable(FakeEngine::execute, m_image, m_dir / "still.gif", effects, motion, gif, duration, fresh_cancel_flag());
    };
    struct Case {
        char const* what;
        velmox::Result<std::filesystem::path> result;
        std::string error;
    };
    // The calls run while this array is being filled, and the loop below only looks at their
    // results. That is why the engine's counter can be checked once afterwards.
    Case const failures[] = {
        { "zero duration", animate(0), "animation duration must be positive" },
        { "NaN duration", animate(NAN), "animation duration must be positive" },
        { "fps 0", animate(1, {}, { std::nullopt, 0 }), "GIF frame rate and output width must be positive" },
        { "width 0", animate(1, {}, { 0, 10 }), "GIF frame rate and output width must be positive" },
        { "missing effect", animate(1, {}, { std::nullopt, 15 }, { { m_missing, 0, 1, "screenFill", {} } }), "effect image " + m_missing.string() + " does not exist" },
        { "camera motion", animate(1, KenBurns { { 0, 0, 1, 1 }, 1, 0, 0, 10 }), "Ken Burns settings are invalid" },
    };
    for (auto const& c : failures) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().full(), c.error) << c.what;
    }
    EXPECT_EQ(FakeEngine::calls, 0);

    struct Sent {
        double duration;
        std::optional<StillCameraMotion> motion;
        std::string_view request_part;
    };
    // A positive duration is brought into the range from 0.25 to 30 seconds instead of being
    // refused: 0.1 is sent as 0.25 and 45 as 30. Zero and NaN are not adjusted but refused, as the
    // rows above show.
    Sent const sent[] = {
        { 0.1, std::nullopt, R"("duration":0.25,)" },
        { 45, std::nullopt, R"("duration":30.0,)" },
        { 2, std::nullopt, R"("looping":{"mode":"forever"})" },
        { 2, KenBurns { { 0, 0, 1, 1 }, 1, 0, 10, 10 }, R"("looping":{"mode":"forever"})" },
        // A crash zoom ends on its last target, so it plays once.
        { 2, CrashZoom { { { 0, 0, 1, 1 } }, 1, 1, 0, 10, 10 }, R"("looping":{"mode":"once"})" },
    };
    for (auto const& s : sent) {
        auto result = animate(s.duration, s.motion);
        ASSERT_TRUE(result) << result.error().full();
        EXPECT_NE(FakeEngine::request.find(s.request_part), std::string::npos) << FakeEngine::request;
    }
}

TEST_F(VideoClient, RenderAnnotations)
{
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
        bool accepted;
    };
    // Two limits apply: 32768 for a side and 67108864 pixels for the area. 32768 x 2048 and 8192 x
    // 8192 both reach that area exactly and pass. 32769 x 1 breaks only the side limit, 8193 x
    // 8192 only the area limit.
    Size const sizes[] = {
        { 32768, 2048, true },
        { 8192, 8192, true },
        { 32769, 1, false },
        { 8193, 8192, false },
        { 0, 10, false },
    };
    for (auto const& size : sizes) {
        auto result = render_annotations(FakeEngine::execute, std::nullopt, m_dir / "a.png", size.width, size.height, {});
        EXPECT_EQ(bool(result), size.accepted) << size.width << "x" << size.height;
        if (!size.accepted) {
            EXPECT_EQ(result.error().full(), fmt::format("annotation canvas dimensions are invalid: {}x{}", size.width, size.height));
        }
    }
    // Only the two accepted sizes reached the engine.
    EXPECT_EQ(FakeEngine::calls, 2);

    // The directory exists, but it is not a file that could serve as the source, so it is treated
    // like a missing one.
    auto result = render_annotations(FakeEngine::execute, m_dir.path(), m_dir / "a.png", 10, 10, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "annotation source does not exist: " + m_dir.path().string());

    // Kinds are matched with their case: "line" passes, "Arrow" does not, and one unsupported
    // entry refuses the whole list.
    std::vector<HeadlessAnnotation> annotations = { { .kind = "line", .x = 0, .y = 0, .x2 = 1, .y2 = 1 }, { .kind = "Arrow" } };
    result = render_annotations(FakeEngine::execute, m_image, m_dir / "a.png", 10, 10, annotations);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "unsupported annotation kind: Arrow");
    EXPECT_EQ(FakeEngine::calls, 2);
}

TEST_F(VideoClient, FlattenPresenter)
{
    auto screen = m_dir / "rec.mov";
    auto camera = m_dir / "camera.mov";
    // The intermediate file lies beside the recording and is named after it, with
    // ".presenter-composed.mp4" in place of the extension.
    auto composed = m_dir / "rec.presenter-composed.mp4";
    write_file(screen, "screen");
    write_file(camera, "camera");
    // A file left under the intermediate name must neither stop the export nor end up as the
    // recording.
    write_file(composed, "stale");
    // Makes the fake write the destination file, since the client needs a composed file to put in
    // the recording's place.
    FakeEngine::writes_destination = true;
    FakeEngine::answer = R"({"path":"/not/used.mp4"})";

    auto result = flatten_presenter(FakeEngine::execute, screen, camera, 1280, 720, std::chrono::milliseconds(1500), MixSystemAudio::Yes);
    ASSERT_TRUE(result) << result.error().full();
    // Unlike export_, this call ignores the path in the answer: the composed file takes over the
    // recording's name, so the screen path is returned.
    EXPECT_EQ(*result, screen);
    EXPECT_EQ(read_file(screen), "composed");
    EXPECT_FALSE(std::filesystem::exists(composed));
    // The companion's lead goes in as 1500 milliseconds and is sent as 1.5 seconds.
    EXPECT_EQ(FakeEngine::request,
        R"({"operation":"flatten_presenter","screen":")" + screen.string() + R"(","companion":")" + camera.string() + R"(","destination":")"
            + composed.string() + R"(","width":1280,"height":720,"companion_lead_seconds":1.5,"mix_system_audio":true})");

    struct Case {
        std::filesystem::path screen;
        std::filesystem::path companion;
        std::uint32_t width;
        std::string error;
    };
    Case const cases[] = {
        { m_missing, camera, 10, "screen recording " + m_missing.string() + " does not exist" },
        { screen, m_missing, 10, "presenter recording " + m_missing.string() + " does not exist" },
        { screen, camera, 0, "presenter output dimensions must be positive" },
    };
    for (auto const& c : cases) {
        auto failed = flatten_presenter(FakeEngine::execute, c.screen, c.companion, c.width, 10, {}, MixSystemAudio::No);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().full(), c.error);
    }

    // An engine failure leaves the screen recording as it was.
    FakeEngine::status = 12;
    // The text of the "error" field becomes the message of the failed result, with nothing put in
    // front of it.
    FakeEngine::answer = R"({"error":"presenter export is unavailable"})";
    result = flatten_presenter(FakeEngine::execute, screen, camera, 10, 10, {}, MixSystemAudio::No);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "presenter export is unavailable");
    EXPECT_TRUE(std::filesystem::exists(screen));
}

TEST_F(VideoClient, Inspect)
{
    EXPECT_FALSE(inspect(FakeEngine::execute, m_missing));
    // The missing file was noticed by the client itself, without asking the engine.
    EXPECT_EQ(FakeEngine::calls, 0);

    FakeEngine::answer = R"({"duration":2.5,"has_audio":false})";
    auto response = inspect(FakeEngine::execute, m_source);
    ASSERT_TRUE(response);
    // The whole struct is compared, so fields that the answer does not mention must keep their
    // default values.
    EXPECT_EQ(*response, (NativeResponse { .duration = 2.5, .has_audio = false }));

    // The engine's status is the same as in the successful call above, so the "error" field alone
    // makes this one fail.
    FakeEngine::answer = R"({"error":"could not encode native response"})";
    EXPECT_FALSE(inspect(FakeEngine::execute, m_source));
}

}
