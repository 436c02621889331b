/*
 * Pins the JSON text in which export requests are stored, in both directions. Builder functions
 * make requests that a table pairs with exact texts: writing the request must give the text, and
 * parsing the text must give an equal request. Further tests feed the reader equivalent forms,
 * texts it must refuse with a given error, and a sparse share policy that grows to its full form
 * when written. Queued jobs are read back from such text, so a changed golden text also concerns
 * requests already stored.
 */
#include "editor/export/request.hpp"
#include "share_policy_fixture.hpp"

#include <gtest/gtest.h>

using namespace velmox_editor::export_;

namespace {

// The golden texts repeat this value literally, so the two must change together. The tests compare
// it as text and decode no image.
constexpr std::string_view png = "iVBORw0KGgo=";

// The writer fills a string given by the caller; starting from an empty one leaves just the
// request in the result.
std::string written(PersistedExportRequest const& request)
{
    std::string out;
    write_export_request(request, out);
    return out;
}

// The smallest golden request. The pair of dimensions becomes the array [640,480], and the nested
// 3 becomes the compression level.
PersistedExportRequest png_save()
{
    return { 2, { SaveAction::Save {} }, std::pair { 640u, 480u }, { PngPayload { std::string(png), { 3 } } } };
}

PersistedExportRequest still_upload()
{
    // The policy comes from a shared fixture, and its values stand spelled out in the golden text,
    // so a change there shows up here.
    auto policy = velmox_editor::test::full_share_policy();
    // The two optionals are crash zoom, then Ken Burns. Only the second is set, so the text holds
    // "crash_zoom":null beside a full ken_burns object.
    StillSource still { std::string(png), 3.0, std::nullopt, KenBurnsJson { .target = { 0.25, 0.25, 0.5, 0.5 }, .speed = 1, .acceleration = 0.3 } };
    // The effect's whole-number coordinates are floating point in the record: 100 is written as
    // 100.0, while the integers fps and width stay 20 and 800.
    MediaPayload media { { still }, "gif", { .width = 800, .fps = 20 }, { { 0.5, 2.0, std::string(png), "confettiBurst", 100, 80, 64, 64 } } };
    return { 2, { UploadAction { "", "Login form", policy } }, std::pair { 800u, 600u }, { media } };
}

// The mirror image of still_upload: crash zoom is set and Ken Burns is not, and missing dimensions
// are written as null. The two crops also fix how a list of rectangles looks.
PersistedExportRequest still_crash_zoom()
{
    StillSource still { std::string(png), 2.5, CrashZoomJson { .crops = { { 0, 0, 0.5, 0.5 }, { 0.5, 0.5, 0.5, 0.5 } }, .speed = 1, .crash = 0.6, .shake = 0.2 }, std::nullopt };
    return { 2, { SaveAction::Save {} }, std::nullopt, { MediaPayload { { still }, "gif", { .width = 1200, .fps = 20 }, {} } } };
}

PersistedExportRequest recording_upload()
{
    RecordingSource recording;
    recording.trim = { 0, 12.5 };
    // Becomes {"start":3.0,"end":4.25}, the same shape as the trim above it.
    recording.cuts = { { 3, 4.25 } };
    recording.looping = "forever";
    // Designated initialisers must follow the declaration order of the struct, which is not the
    // order of the text: there grayscale comes right after speed.
    recording.filters = { .speed = 1.5, .brightness = 0, .contrast = 1, .saturation = 1, .grayscale = false };
    recording.clips = { { 1, 5, std::string(png) } };
    recording.cursor = CursorJson { "spotlight", std::string(png), std::string(png), 400 };
    // The default policy shows how unset members look: null for the optionals, false for
    // allowDownload and an empty callouts list. The gif settings are written although the format
    // is "mp4".
    return { 2, { UploadAction { "", std::nullopt, SharePolicy {} } }, std::nullopt, { MediaPayload { { recording }, "mp4", { .width = 800, .fps = 15 }, {} } } };
}

// Holding a function instead of a request means nothing is built during static initialisation; the
// test builds each request when its row comes up.
struct Golden {
    char const* name;
    PersistedExportRequest (*request)();
    std::string_view text;
};

// Neighbouring string literals are joined by the compiler, so the breaks between them are not part
// of the text. The form is compact: no white space, fixed member order, and unset optionals
// present as null instead of left out.
Golden const goldens[] = {
    { "png save", png_save,
        R"({"version":2,"action":"save","dimensions":[640,480],"payload":{"kind":"png","png":"iVBORw0KGgo=","compression":{"level":3}}})" },
    { "still upload with a full share policy", still_upload,
        R"({"version":2,"action":{"upload":{"script":"","markdown_text":"Login form","share_policy":{"expiresAt":1800000000,)"
        R"("passphraseSalt":"c2FsdHNhbHRzYWx0c2FsdA","passphraseVerifier":"dmVyaWZpZXJ2ZXJpZmllcnZlcmlmaWVydmVyaWZpZXI","allowDownload":true,)"
        R"("callouts":[{"number":1,"text":"Click here","x":0.25,"y":0.5,"radius":0.02}],"agentMetadata":{"markdown":"# Sign in\nPress **1**.",)"
        R"("anchors":[{"id":"n1","kind":"number","label":"Sign-in button","x":0.2,"y":0.45,"width":0.1,"height":0.1}]}}}},"dimensions":[800,600],)"
        R"("payload":{"kind":"media","source":{"kind":"still","png":"iVBORw0KGgo=","duration":3.0,"crash_zoom":null,)"
        R"("ken_burns":{"target":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"speed":1.0,"acceleration":0.3}},"format":"gif","gif":{"fps":20,"width":800},)"
        R"("effects":[{"t0":0.5,"t1":2.0,"png":"iVBORw0KGgo=","effect":"confettiBurst","x":100.0,"y":80.0,"w":64.0,"h":64.0}]}})" },
    { "still save with a crash zoom", still_crash_zoom,
        R"({"version":2,"action":"save","dimensions":null,"payload":{"kind":"media","source":{"kind":"still","png":"iVBORw0KGgo=","duration":2.5,)"
        R"("crash_zoom":{"crops":[{"x":0.0,"y":0.0,"w":0.5,"h":0.5},{"x":0.5,"y":0.5,"w":0.5,"h":0.5}],"speed":1.0,"crash":0.6,"shake":0.2},)"
        R"("ken_burns":null},"format":"gif","gif":{"fps":20,"width":1200},"effects":[]}})" },
    { "recording with a cursor", recording_upload,
        R"({"version":2,"action":{"upload":{"script":"","markdown_text":null,"share_policy":{"expiresAt":null,"passphraseSalt":null,)"
        R"("passphraseVerifier":null,"allowDownload":false,"callouts":[],"agentMetadata":null}}},"dimensions":null,)"
        R"("payload":{"kind":"media","source":{"kind":"recording","trim":{"start":0.0,"end":12.5},"cuts":[{"start":3.0,"end":4.25}],"looping":"forever",)"
        R"("filters":{"speed":1.5,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0},"clips":[{"t0":1.0,"t1":5.0,"png":"iVBORw0KGgo="}],)"
        R"("cursor":{"follow":"spotlight","sprite":"iVBORw0KGgo=","beacon":"iVBORw0KGgo=","beaconMs":400.0}},"format":"mp4","gif":{"fps":15,"width":800},"effects":[]}})" },
};

TEST(ExportRequest, GoldenTextsAreWrittenAndReadBack)
{
    for (auto const& golden : goldens) {
        SCOPED_TRACE(golden.name);
        auto request = golden.request();
        // Comparing the text as well as the parsed request matters: a writer and reader changed in
        // the same way would still agree with each other but no longer with stored requests.
        EXPECT_EQ(written(request), golden.text);
        auto read = parse_export_request(golden.text);
        ASSERT_TRUE(read) << read.error().full();
        // Relies on the equality of the whole request, nested records included, so a member the
        // reader dropped would show up here.
        EXPECT_TRUE(*read == request);
    }
}

// Forms no writer produces but the reader takes, each read as the request beside it.
TEST(ExportRequest, ReaderTakesEquivalentForms)
{
    struct Case {
        std::string_view text;
        PersistedExportRequest (*request)();
    };
    // The same request as png_save but without dimensions, which is what a text lacking that
    // member must read as.
    auto save_without_dimensions = [] {
        auto request = png_save();
        request.dimensions.reset();
        return request;
    };
    // The unary plus turns the captureless lambda into the plain function pointer that Case holds.
    static auto const plain = +save_without_dimensions;
    // Besides free member order, the rows show that {"save":null} means the same as "save", and
    // that a missing "dimensions" reads like null.
    Case const cases[] = {
        // Members in any order, "kind" last, unknown members skipped at every level,
        // white space around the request.
        { " \n{\"payload\":{\"compression\":{\"level\":3,\"x\":[[{}]]},\"png\":\"iVBORw0KGgo=\",\"kind\":\"png\",\"extra\":1},\"dimensions\":[640,480],"
          "\"action\":\"save\",\"version\":2,\"written_by\":\"later build\"}\r\n\t",
            png_save },
        { R"({"version":2,"action":{"save":null},"dimensions":[640,480],"payload":{"kind":"png","png":"iVBORw0KGgo=","compression":{"level":3}}})", png_save },
        { R"({"version":2,"action":"save","payload":{"kind":"png","png":"iVBORw0KGgo=","compression":{"level":3}}})", plain },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto read = parse_export_request(row.text);
        ASSERT_TRUE(read) << read.error().full();
        EXPECT_TRUE(*read == row.request());
    }

    // Read as written, judged later by the export runner.
    auto odd = parse_export_request(R"({"version":3,"action":"save","dimensions":null,"payload":{"kind":"png","png":"","compression":{}}})");
    ASSERT_TRUE(odd) << odd.error().full();
    // The reader accepts any u32 as the version; deciding whether it is supported is not its task.
    EXPECT_EQ(odd->version, 3u);
    // An empty compression object is enough, and its level falls back to 0. The object itself may
    // not be left out, as the refusal table shows.
    EXPECT_EQ(std::get<PngPayload>(odd->payload.value).compression.level, 0);

    // Here a whole number stands where the record has a floating-point value, and "ken_burns" is
    // missing altogether instead of being null.
    auto whole_duration = parse_export_request(R"({"version":2,"action":"save","payload":{"kind":"media","format":"gif","gif":{"fps":1,"width":1},"effects":[],)"
                                               R"("source":{"kind":"still","png":"","duration":1,"crash_zoom":null}}})");
    ASSERT_TRUE(whole_duration) << whole_duration.error().full();
    auto const& still = std::get<StillSource>(std::get<MediaPayload>(whole_duration->payload.value).source.value);
    EXPECT_EQ(still.duration, 1.0);
    EXPECT_FALSE(still.ken_burns);

    // A stored anchor may hold any kind word; the library judges it when it shares.
    auto anchor = parse_export_request(R"({"version":2,"action":{"upload":{"script":"","share_policy":{"allowDownload":false,"agentMetadata":{"markdown":"",)"
                                       R"("anchors":[{"id":"a","kind":"box","label":"","x":0,"y":0,"width":1,"height":1}]}}}},)"
                                       R"("payload":{"kind":"png","png":"","compression":{}}})");
    ASSERT_TRUE(anchor) << anchor.error().full();
    // The checked at(0) throws if the anchor was dropped, which fails the test instead of reading
    // past the end of the list.
    EXPECT_EQ(std::get<UploadAction>(anchor->action.value).share_policy.agent_metadata->anchors.at(0).kind, "box");
}

TEST(ExportRequest, ReaderRefusesBrokenText)
{
    // Only a member, without the braces around it, so it can be placed into larger request texts.
    constexpr std::string_view png_payload = R"("payload":{"kind":"png","png":"","compression":{}})";
    // Puts an action into an otherwise complete request, so that the action or the added rest is
    // the only fault. The rest must bring its own leading comma: "save" with ,"dimensions":[640]
    // gives {"version":2,"action":"save","dimensions":[640],"payload":...}.
    auto with = [&](std::string_view action, std::string_view rest = "") {
        return std::string(R"({"version":2,"action":)") + std::string(action) + std::string(rest) + "," + std::string(png_payload) + "}";
    };
    struct Case {
        std::string text;
        std::string_view error; // the start of the reader's text, before its position
    };
    // Several rows sit just past a limit: 4294967296 is one more than a u32 holds, and 256 one
    // more than a u8. The row with only "version":"2" expects the missing `action` to be reported,
    // not the wrong type. Variant names must match in case, so "Save" and "PNG" are refused. The
    // last row nests 128 arrays: the depth limit must stop it before the type error that "[]"
    // gives.
    Case const cases[] = {
        { with(R"("save")", R"(,"dimensions":[640])"), "invalid length 1, expected a tuple of size 2" },
        { with(R"("save")", R"(,"dimensions":[640,480,1])"), "invalid length 3, expected a tuple of size 2" },
        { with(R"("save")", R"(,"dimensions":[640,-480])"), "invalid value: integer `-480`, expected u32" },
        { with(R"("upload")"), "invalid type: string \"upload\", expected struct variant SaveAction::Upload" },
        { with(R"("Save")"), "unknown variant `Save`, expected `save` or `upload`" },
        { with(R"({"Upload":{}})"), "unknown variant `Upload`, expected `save` or `upload`" },
        { with(R"({"save":null,"upload":{}})"), "invalid length 2, expected map with a single key" },
        { with(R"({"upload":{"script":"","markdown_text":null}})"), "missing field `share_policy`" },
        { with(R"({"upload":{"script":"","share_policy":null}})"), "invalid type: null, expected struct SharePolicy" },
        { R"({"version":2.0,"action":"save",)" + std::string(png_payload) + "}", "invalid type: floating point `2.0`, expected u32" },
        { R"({"version":4294967296,"action":"save",)" + std::string(png_payload) + "}", "invalid value: integer `4294967296`, expected u32" },
        { R"({"version":2,"version":2,"action":"save",)" + std::string(png_payload) + "}", "duplicate field `version`" },
        { R"({"version":2,"action":"save","payload":{"kind":"png","kind":"png","png":"","compression":{}}})", "duplicate field `kind`" },
        { R"({"version":2,"action":"save","payload":{"kind":"png","png":"","compression":{"level":1,"level":2}}})", "duplicate field `level`" },
        { R"({"version":2,"action":"save","payload":{"kind":"PNG","png":"","compression":{}}})", "unknown variant `PNG`, expected `png` or `media`" },
        { R"({"version":2,"action":"save","payload":{"png":"","compression":{}}})", "missing field `kind`" },
        { R"({"version":2,"action":"save","payload":{"kind":"png","png":""}})", "missing field `compression`" },
        { R"({"version":2,"action":"save","payload":{"kind":"png","png":"","compression":{"level":256}}})", "invalid value: integer `256`, expected u8" },
        { R"({"action":"save"})", "missing field `version`" },
        { R"({"version":"2"})", "missing field `action`" },
        { R"({"version":2,"action":"save"})", "missing field `payload`" },
        { R"({"version":2,"action":"save","payload":{"kind":"media","format":"mp4","gif":{"fps":1,"width":1},"effects":[],)"
          R"("source":{"kind":"recording","trim":{"start":0,"end":1},"looping":"once","filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1},"clips":[]}}})",
            "missing field `cuts`" },
        { R"({"version":2,"action":"save","payload":{"kind":"media","format":"mp4","gif":{"fps":1,"width":1},"effects":[],)"
          R"("source":{"kind":"still","png":"","duration":null}}})",
            "invalid type: null, expected f64" },
        { R"({"version":2,"action":"save","payload":{"kind":"media","format":"mp4","gif":{"fps":1,"width":1},"effects":[],)"
          R"("source":{"kind":"recording","trim":{"start":0,"start":1,"end":1},"cuts":[],"looping":"once","filters":{},"clips":[]}}})",
            "duplicate field `start`" },
        { with(R"("save")") + "\nx", "trailing characters" },
        { with(R"("save")") + "{}", "trailing characters" },
        { "", "EOF while parsing a value" },
        { "[]", "invalid type: sequence, expected struct PersistedExportRequest" },
        { std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto read = parse_export_request(row.text);
        // Must end the test on an accepted text, because error() is read next.
        ASSERT_FALSE(read);
        // Only the beginning is compared, because the reader adds a position that differs from row
        // to row.
        EXPECT_TRUE(read.error().full().starts_with(row.error)) << read.error().full();
    }

    // Stored text says where the fault stands.
    auto located = parse_export_request("{\"version\":2,\n\"action\":\"Save\",\n" + std::string(png_payload) + "}");
    ASSERT_FALSE(located);
    // Lines are counted across the breaks in the text. On the second line "action": fills columns
    // 1 to 9 and "Save" columns 10 to 15, so the position is the closing quote of the refused
    // word.
    EXPECT_EQ(located.error().full(), "unknown variant `Save`, expected `save` or `upload` at line 2 column 15");
}

// A share policy holding only its required member is written whole, and a member the
// record does not know is gone once the text is written again.
TEST(ExportRequest, SharePolicyIsWrittenWhole)
{
    // Besides the required member, the policy holds an empty salt and an unknown "theme". The
    // empty salt must stay an empty string, distinct from the null written for an absent one.
    auto read = parse_export_request(R"({"version":2,"action":{"upload":{"script":"s","share_policy":{"allowDownload":true,"passphraseSalt":"","theme":"dark"}}},)"
                                     R"("payload":{"kind":"png","png":"","compression":{}}})");
    ASSERT_TRUE(read) << read.error().full();
    // The filling in reaches beyond the policy: the absent markdown_text and dimensions come out
    // as null, and the empty compression object as level 0.
    EXPECT_EQ(written(*read),
        R"({"version":2,"action":{"upload":{"script":"s","markdown_text":null,"share_policy":{"expiresAt":null,"passphraseSalt":"","passphraseVerifier":null,)"
        R"("allowDownload":true,"callouts":[],"agentMetadata":null}}},"dimensions":null,"payload":{"kind":"png","png":"","compression":{"level":0}}})");
}

}
