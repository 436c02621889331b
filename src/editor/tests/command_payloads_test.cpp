/*
 * Checks how command texts become typed messages, member by member. Hand-built golden values are
 * walked in step with the lines of a fixture, so a change to one needs the matching change at the
 * same position in the other. Other tests feed short texts through `parse_native_command`, which
 * applies the schema and then decodes. The refusal table calls `decode_message` directly instead,
 * to reach errors that the schema check would otherwise answer first. The tests share only the
 * constant and helpers at the top, so they can run in any order.
 */
#include "core/json/parse.hpp"
#include "editor/protocol/command.hpp"
#include "share_policy_fixture.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace json = velmox_core::json;
using namespace velmox_editor::protocol;

namespace {

// Compared only as text, so all that matters is that it equals what the fixture lines carry. A
// string_view does not turn into a std::string implicitly, hence `std::string(png)` inside the
// braced lists below, while plain assignment to a string works without it.
constexpr std::string_view png = "iVBORw0KGgo=";

// Gives both kinds of failed assertion something to print: the error when success was expected,
// the variant's number when a refusal was. The result is tested first because only a success has a
// message to dereference.
std::string describe(velmox::Result<Message> const& result)
{
    if (result)
        return "variant " + std::to_string(result->index());
    return "error \"" + result.error().full() + "\"";
}

// What each line of protocol/fixtures/commands.jsonl decodes to, in file order.
std::vector<Message> golden_commands()
{
    // The order is the contract: entry n is compared with line n of the fixture, counting from
    // zero, so a new entry goes in exactly where its line does. There are 53 entries for 49
    // variants, because Config appears three times and StillExport and VideoExport twice each.
    std::vector<Message> golden;
    golden.push_back({ Message::Doc { "cap-1" } });
    golden.push_back({ Message::Pointer { "rec-1" } });
    golden.push_back({ Message::Image { "cap-1" } });
    golden.push_back({ Message::Thumbnail { "cap-2" } });
    golden.push_back({ Message::S3ListBuckets { 1 } });
    golden.push_back({ Message::S3ListObjects { 2, "shots", "eu-west-1", "2026/", "1ueGcxLPRx1Tr" } });
    // The third member is absent here, and the quotation marks inside the last string belong to
    // the value, so decoding must not strip them.
    golden.push_back({ Message::S3ImportObject { 3, "shots", std::nullopt, "2026/a.png", "\"9b2cf535f27731c974343645a3985328\"" } });
    // Only these four filters are set; the comparison also covers those left alone, so a decoder
    // that filled one in would fail.
    CaptureSearchFilters filters;
    filters.created_after = "2026-01-01";
    filters.tags = { "work" };
    filters.kind = "still";
    filters.favorite = true;
    golden.push_back({ Message::SearchCaptures { 4, "invoice", filters } });
    golden.push_back({ Message::OcrIndex { OcrIndexMode::All } });
    // The repeated tag and the empty one are deliberate: decoding hands the list on as sent,
    // without removing duplicates or blanks.
    golden.push_back({ Message::SetCaptureTags { "cap-1", { "work", "work", "" } } });
    // An empty tag list is still an entry. Dropping "cap-2" because it has no tags would lose a
    // change the page asked for.
    golden.push_back({ Message::SetCaptureTagsBulk { { { "cap-1", { "work" } }, { "cap-2", {} } } } });
    golden.push_back({ Message::SetCaptureFlags { "cap-1", { true, false } } });
    golden.push_back({ Message::SetCaptureFlagsBulk { { { "cap-1", { false, true } } } } });
    golden.push_back({ Message::ExportCaptures { { "cap-1", "cap-2" } } });
    // The first number is 2^53 - 1, the largest value below which a double still holds every
    // integer exactly. Decoding must return it unrounded.
    golden.push_back({ Message::CompressionEstimate { 9007199254740991u, std::string(png), 3 } });
    golden.push_back({ Message::DeleteCapture { "cap-2" } });
    golden.push_back({ Message::RevokeShare { "share-1" } });
    golden.push_back({ Message::SetShareTitle { "share-1", "cap-1", "Quarterly report" } });
    golden.push_back({ Message::EditorShortcutRecording { true } });
    golden.push_back({ Message::NewCapture { CaptureKind::Recording } });
    golden.push_back({ Message::UpdateCheck {} });
    golden.push_back({ Message::UpdateDownload {} });
    golden.push_back({ Message::UpdateInstall {} });
    golden.push_back({ Message::UpdateAutomaticDownloads { false } });
    golden.push_back({ Message::ScreenPermission { true } });
    golden.push_back({ Message::ChooseSaveLocation {} });
    golden.push_back({ Message::ResetSaveLocation {} });
    golden.push_back({ Message::ChooseScreenshotDirectory {} });
    golden.push_back({ Message::ResetScreenshotDirectory {} });
    golden.push_back({ Message::ScanScreenshotDirectory {} });
    // A form with many settings at once. Members not assigned here keep their defaults and are
    // compared too. The retention leaves its middle limit absent while the outer two are set, and
    // the share expiration is 0, which has to arrive as a real value and not as a missing one.
    Message::Config settings_form;
    settings_form.filename_template = "Velmox {date} {time}";
    settings_form.display_name_template = "{app} — {title}";
    settings_form.retention = Retention { 500, std::nullopt, 1073741824 };
    settings_form.notifications = true;
    settings_form.share_expiration_seconds = 0;
    settings_form.include_window_titles = false;
    settings_form.capture_shortcut = "⌘⇧2";
    settings_form.record_shortcut = "⌘⇧5";
    settings_form.gallery_shortcut = "⌘⇧G";
    golden.push_back({ settings_form });
    golden.push_back({ Message::CloudLogin { CloudEnvironment::Production } });
    golden.push_back({ Message::CloudLogout {} });
    golden.push_back({ Message::CloudFeaturesLoad {} });
    golden.push_back({ Message::CloudShareSettingsLoad {} });
    golden.push_back({ Message::CloudShareSettingsSave { "shots.example.com", std::nullopt } });
    golden.push_back({ Message::WindowDrag {} });
    // Compared exactly, without a tolerance: 1.1 has no exact binary form, so the number read from
    // the text must round to the same double as this literal.
    golden.push_back({ Message::UiScale { 1.1 } });
    golden.push_back({ Message::Persist { "cap-1", R"({"v":6,"items":[]})" } });
    // An empty title is accepted and kept as an empty string.
    golden.push_back({ Message::SetTitle { "cap-1", "" } });
    golden.push_back({ Message::Picker { 2, 10.0, 20.5, 2.0, 2.0 } });
    golden.push_back({ Message::CopyImage { std::string(png) } });
    golden.push_back({ Message::Save { { "cap-1", std::string(png), 3, 640, 480 } } });
    // The policy comes from the shared fixture header, so `full_share_policy()` and the upload
    // line of the fixture have to change together.
    golden.push_back({ Message::Upload { { "cap-1", std::string(png), 6, 640, 480 }, "", "Login form", velmox_editor::test::full_share_policy() } });
    golden.push_back({ Message::Done { { "cap-1", std::string(png), 3, 640, 480 } } });

    // The first of two still exports. It carries an effect and a Ken Burns move but no crash zoom,
    // so that member must decode as absent.
    Message::StillExport animated;
    animated.id = "cap-1";
    animated.mode = "upload";
    animated.png = png;
    animated.width = 800;
    animated.height = 600;
    animated.duration = 3.0;
    animated.gif = { .width = 800, .fps = 20 };
    animated.effects = { { 0.5, 2.0, std::string(png), "confettiBurst", 100, 80, 64, 64 } };
    animated.ken_burns = KenBurnsJson { .target = { 0.25, 0.25, 0.5, 0.5 }, .speed = 1, .acceleration = 0.3 };
    golden.push_back({ animated });

    // The first of two video exports, with cuts, clips and a cursor filled in. Its effects are
    // left at their default, as is the Markdown text that the second one sets.
    Message::VideoExport movie;
    movie.id = "rec-1";
    movie.mode = "save";
    movie.format = "mp4";
    // The braces hold start and end. 0 and 12.5 are exact in binary, as is the 4.25 in the cut
    // below, so equality is not at risk from rounding.
    movie.trim = { 0, 12.5 };
    movie.cuts = { { 3, 4.25 } };
    movie.loop = "forever";
    movie.filters = { .speed = 1.5, .brightness = 0, .contrast = 1, .saturation = 1, .grayscale = false };
    movie.gif = { .width = 800, .fps = 15 };
    movie.clips = { { 1, 5, std::string(png) } };
    movie.cursor = CursorJson { "spotlight", std::string(png), std::string(png), 400 };
    golden.push_back({ movie });

    golden.push_back({ Message::CancelExport { "job-1" } });
    golden.push_back({ Message::Cancel {} });

    // The counterpart of the first still export: crash zoom present, Ken Burns absent, no effects,
    // and neither width nor height. Together the two show that each optional member is decoded
    // independently of the other.
    Message::StillExport crash;
    crash.id = "cap-2";
    crash.mode = "done";
    crash.png = png;
    crash.duration = 2.5;
    crash.gif = { .width = 1200, .fps = 20 };
    crash.crash_zoom = CrashZoomJson { .crops = { { 0, 0, 0.5, 0.5 }, { 0.5, 0.5, 0.5, 0.5 } }, .speed = 1, .crash = 0.6, .shake = 0.2 };
    golden.push_back({ crash });

    // The counterpart of the first video export: no cuts, clips or cursor, which must come out as
    // empty lists and an absent cursor and not as a refusal.
    Message::VideoExport gif;
    gif.id = "rec-2";
    gif.mode = "upload";
    gif.format = "gif";
    gif.trim = { 0, 8 };
    gif.loop = "pingpong";
    gif.filters = { .speed = 1, .brightness = 0, .contrast = 1, .saturation = 1, .grayscale = true };
    gif.gif = { .width = 800, .fps = 15 };
    gif.markdown_text = "Demo";
    golden.push_back({ gif });

    // A config command may carry a single setting. Everything else stays at its default, so a
    // partial update can be told from a full form. The map is ordered by key, so the order of the
    // overrides in the JSON text has no effect on equality.
    Message::Config overrides;
    overrides.editor_shortcut_overrides = std::map<std::string, std::string> { { "save", "⌘S" }, { "undo", "⌘Z" } };
    golden.push_back({ overrides });
    Message::Config channel;
    channel.update_channel = UpdateChannel::Beta;
    golden.push_back({ channel });
    return golden;
}

// Every command as the page builds it decodes to its golden variant, and every command
// of the protocol is among them.
TEST(CommandPayloads, FixtureCommandsDecodeToTheirGoldenVariants)
{
    // The whole file is read first and then split with getline, which yields no extra empty line
    // for a final newline. A blank line in the middle would be parsed as a command and fail.
    std::istringstream lines(velmox::test::read_file(velmox::test::source_directory() / "protocol" / "fixtures" / "commands.jsonl"));
    auto golden = golden_commands();
    std::set<std::size_t> actions;
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        SCOPED_TRACE(line);
        // Must come before `golden[count]`: with more lines than entries, the test stops here and
        // does not index past the end of the vector.
        ASSERT_LT(count, golden.size());
        auto message = parse_native_command(line);
        ASSERT_TRUE(message) << describe(message);
        // A wrong variant shows up as two differing numbers; the full comparison after it can only
        // report true or false, so the traced line helps to find the differing member.
        EXPECT_EQ(message->index(), golden[count].index());
        EXPECT_TRUE(*message == golden[count]);
        actions.insert(message->index());
    }
    // Catches the opposite mismatch, golden entries left over because the fixture has fewer lines.
    EXPECT_EQ(count, golden.size());
    // The bound is the number of variants, written out by hand, and has to grow with the protocol:
    // a variant at index 50 would not be asked for here.
    for (std::size_t index = 0; index < 50; ++index) {
        // Quit has no action name, so no line of the fixture could produce it.
        if (index == quit_variant_index)
            continue;
        EXPECT_TRUE(actions.contains(index)) << "no fixture for variant " << index;
    }
}

// Members that the page may leave out decode to their fill-ins, so the short and the
// spelled-out forms are the same command.
TEST(CommandPayloads, OmittedMembersTakeTheirFillIns)
{
    // Two texts that must decode to equal messages; neither is compared with a fixed value.
    struct Pair {
        std::string_view short_form;
        std::string_view long_form;
    };
    // Some rows test more than an omission. An empty `compression` object and a level of 0 both
    // equal no compression member at all. An absent share policy equals one that forbids
    // downloads. In the `sexport` row, duration 2 and 2.0 are equal because it is a floating-point
    // member, whereas integer members refuse 2.0. In the last row the cursor object is present in
    // both forms, since leaving it out gives no cursor and not one that is off.
    Pair const pairs[] = {
        { R"({"v":1,"a":"searchCaptures","requestId":0,"query":""})", R"({"v":1,"a":"searchCaptures","requestId":0,"query":"","filters":{}})" },
        { R"({"v":1,"a":"screenPermission"})", R"({"v":1,"a":"screenPermission","request":false})" },
        { R"({"v":1,"a":"config"})", R"({"v":1,"a":"config","uploadBackend":"disabled"})" },
        { R"({"v":1,"a":"save","id":"c","png":""})", R"({"v":1,"a":"save","id":"c","png":"","compression":{}})" },
        { R"({"v":1,"a":"save","id":"c","png":""})", R"({"v":1,"a":"save","id":"c","png":"","compression":{"level":0}})" },
        { R"({"v":1,"a":"upload","id":"c","png":"","script":""})", R"({"v":1,"a":"upload","id":"c","png":"","script":"","sharePolicy":{"allowDownload":false}})" },
        { R"({"v":1,"a":"upload","id":"c","png":"","script":"","sharePolicy":{"allowDownload":true}})",
            R"({"v":1,"a":"upload","id":"c","png":"","script":"","sharePolicy":{"allowDownload":true,"callouts":[],"expiresAt":null,"passphraseSalt":null,"passphraseVerifier":null}})" },
        { R"({"v":1,"a":"sexport","id":"c","mode":"upload","png":"","duration":2,"gif":{"fps":20,"width":10},"effects":[]})",
            R"({"v":1,"a":"sexport","id":"c","mode":"upload","png":"","duration":2.0,"gif":{"fps":20,"width":10},"effects":[],"script":"","sharePolicy":{"allowDownload":false}})" },
        { R"({"v":1,"a":"vexport","id":"r","mode":"save","format":"mp4","trim":{"start":0,"end":1},"loop":"once","filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1},"gif":{"fps":15,"width":800},"clips":[],"cursor":{"follow":"off"}})",
            R"({"v":1,"a":"vexport","id":"r","mode":"save","format":"mp4","trim":{"start":0,"end":1},"cuts":[],"loop":"once","filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1},"gif":{"fps":15,"width":800},"clips":[],"effects":[],"cursor":{"follow":"off","sprite":"","beacon":"","beaconMs":0}})" },
    };
    for (auto const& pair : pairs) {
        SCOPED_TRACE(pair.long_form);
        auto short_form = parse_native_command(pair.short_form);
        auto long_form = parse_native_command(pair.long_form);
        // Both results are dereferenced below, so each must be known to be a success first.
        ASSERT_TRUE(short_form) << describe(short_form);
        ASSERT_TRUE(long_form) << describe(long_form);
        EXPECT_TRUE(*short_form == *long_form);
    }

    // The fill-ins are absences, not values: 0 and false stay apart from no member.
    auto config = parse_native_command(R"({"v":1,"a":"config","shareExpirationSeconds":0,"notifications":false,"editorShortcutOverrides":{}})");
    ASSERT_TRUE(config) << describe(config);
    auto const& settings = std::get<Message::Config>(config->value);
    // An empty optional never equals a value, so each of these comparisons proves that the member
    // is present as well as what it holds.
    EXPECT_EQ(settings.share_expiration_seconds, 0u);
    EXPECT_EQ(settings.notifications, false);
    EXPECT_EQ(settings.editor_shortcut_overrides, (std::map<std::string, std::string> {}));
    EXPECT_FALSE(settings.color_scheme);

    auto s3 = parse_native_command(R"({"v":1,"a":"s3ListObjects","requestId":0,"bucket":"b","region":"","prefix":"","continuationToken":""})");
    ASSERT_TRUE(s3) << describe(s3);
    // The empty string counts as a value too: region and token arrive exactly as sent.
    EXPECT_EQ(std::get<Message::S3ListObjects>(s3->value).region, "");
    EXPECT_EQ(std::get<Message::S3ListObjects>(s3->value).continuation_token, "");

    // "done" and "save" differ only in their kind.
    auto done = parse_native_command(R"({"v":1,"a":"done","id":"c","png":"","width":0})");
    ASSERT_TRUE(done) << describe(done);
    // A width of 0 is present and an unsent height is absent; neither one is derived from the
    // other.
    EXPECT_EQ(std::get<Message::Done>(done->value).width, 0u);
    EXPECT_FALSE(std::get<Message::Done>(done->value).height);
}

// Behind the schema check the decoders keep their own rules; these texts come straight
// to `decode_message`, as a payload that bypassed the check would.
TEST(CommandPayloads, DecodersRefuseWhatTheSchemaWouldHave)
{
    // `object` has no "v", because `decode_message` does not look at the version; `error` is the
    // complete text expected from it.
    struct Case {
        std::string_view object;
        std::string_view error;
    };
    // Integers are judged by how they are written: 1.0 is refused as a floating point number
    // though its value is whole, while -1 and 256 have the right type and fail on range. Null
    // never passes for an omitted member in these rows. Rows with several faults fix the decoding
    // order: the first `vexport` row also has empty filters and an empty gif, yet reports the
    // missing `end` of the trim, and the next one reports `grayscale` before the empty gif.
    Case const cases[] = {
        { R"({"a":"doc"})", "missing field `id`" },
        { R"({"a":"s3ListBuckets","requestId":-1})", "invalid value: integer `-1`, expected u64" },
        { R"({"a":"s3ListBuckets","requestId":1.0})", "invalid type: floating point `1.0`, expected u64" },
        { R"({"a":"ocrIndex","mode":"Pending"})", "unknown variant `Pending`, expected one of `pending`, `all`, `delete`" },
        // The identifier is looked for before the flags, whatever they hold.
        { R"({"a":"setCaptureFlags","favorite":"yes"})", "missing field `id`" },
        { R"({"a":"setCaptureFlags","id":"c","retentionProtected":true})", "missing field `favorite`" },
        { R"({"a":"compressionEstimate","requestId":1,"png":"","level":256})", "invalid value: integer `256`, expected u8" },
        { R"({"a":"compressionEstimate","requestId":1,"png":"","level":2.5})", "invalid type: floating point `2.5`, expected u8" },
        { R"({"a":"newCapture","kind":"video"})", "unknown variant `video`, expected `still` or `recording`" },
        { R"({"a":"screenPermission","request":null})", "invalid type: null, expected a boolean" },
        { R"({"a":"config","editorShortcutOverrides":{"save":1}})", "invalid type: integer `1`, expected a string" },
        { R"({"a":"config","updateChannel":"Beta"})", "unknown variant `Beta`, expected `stable` or `beta`" },
        { R"({"a":"cloudLogin","environment":"Production"})", "unknown variant `Production`, expected `production` or `development`" },
        { R"({"a":"upload","id":"c","png":""})", "missing field `script`" },
        { R"({"a":"upload","id":"c","png":"","script":"","sharePolicy":null})", "invalid type: null, expected struct SharePolicy" },
        { R"({"a":"upload","id":"c","png":"","script":"","sharePolicy":{}})", "missing field `allowDownload`" },
        { R"({"a":"upload","id":"c","png":"","script":"","sharePolicy":{"allowDownload":true,"callouts":[{"number":1.5,"text":"","x":0,"y":0,"radius":0}]}})",
            "invalid type: floating point `1.5`, expected u32" },
        { R"({"a":"upload","id":"c","png":"","script":"","sharePolicy":{"allowDownload":true,"callouts":[{"number":1,"text":"","x":0,"y":0}]}})", "missing field `radius`" },
        { R"({"a":"save","id":"c","png":"","compression":null})", "invalid type: null, expected struct CompressionJson" },
        { R"({"a":"save","id":"c","png":"","compression":{"level":3.0}})", "invalid type: floating point `3.0`, expected u8" },
        { R"({"a":"sexport","id":"c","mode":"save","png":"","duration":1,"gif":{"fps":15.0,"width":1},"effects":[]})", "invalid type: floating point `15.0`, expected u32" },
        { R"({"a":"vexport","id":"r","mode":"save","format":"mp4","trim":{"start":0},"loop":"once","filters":{},"gif":{},"clips":[]})", "missing field `end`" },
        { R"({"a":"vexport","id":"r","mode":"save","format":"mp4","trim":{"start":0,"end":1},"loop":"once","filters":{"speed":1,"grayscale":0,"brightness":0,"contrast":1,"saturation":1},"gif":{},"clips":[]})",
            "invalid type: integer `0`, expected a boolean" },
        { R"({"a":"vexport","id":"r","mode":"save","format":"mp4","trim":{"start":0,"end":1},"loop":"once","filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1},"gif":{"fps":1,"width":1},"clips":[],"cursor":{"follow":"off","sprite":null}})",
            "invalid type: null, expected a string" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.object);
        // The parse result is unwrapped unchecked, so each text in the table must be valid JSON;
        // the refusal under test has to come from the decoder.
        auto message = decode_message(json::parse(row.object).value());
        ASSERT_FALSE(message) << describe(message);
        EXPECT_EQ(message.error().full(), row.error);
    }
}

// The export commands pass "mode", "format" and "loop" on as text and choose nothing.
TEST(CommandPayloads, ExportCommandsKeepWhatThePageSent)
{
    // The two literals join into one text. Crash zoom and Ken Burns are both present, and neither
    // excludes the other. The target starts at -0.5 and is 2 wide, so it reaches outside the range
    // 0 to 1, and it must come through unclamped.
    auto both = parse_native_command(R"({"v":1,"a":"sexport","id":"c","mode":"save","png":"","width":7,"duration":1,"gif":{"fps":1,"width":1},"effects":[],)"
                                     R"("crashZoom":{"crops":[],"speed":1,"crash":0,"shake":0},"kenBurns":{"target":{"x":-0.5,"y":0,"w":2,"h":1},"speed":1,"acceleration":0}})");
    ASSERT_TRUE(both) << describe(both);
    auto const& still = std::get<Message::StillExport>(both->value);
    EXPECT_EQ(still.width, 7u);
    EXPECT_FALSE(still.height);
    // Both optionals are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(still.crash_zoom && still.ken_burns);
    EXPECT_TRUE(still.crash_zoom->crops.empty());
    EXPECT_EQ(still.ken_burns->target.x, -0.5);
    EXPECT_EQ(still.ken_burns->target.width, 2.0);

    // Passes the schema as well as the decoder, although the trim ends before it starts, the
    // format and loop are unusual words, and the gif has zero frames and width. Code that consumes
    // an export must therefore check these values itself.
    auto odd = parse_native_command(R"({"v":1,"a":"vexport","id":"r","mode":"done","format":"webm","trim":{"start":5,"end":1},"loop":"bounce",)"
                                    R"("filters":{"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1},"gif":{"fps":0,"width":0},"clips":[]})");
    ASSERT_TRUE(odd) << describe(odd);
    auto const& movie = std::get<Message::VideoExport>(odd->value);
    EXPECT_EQ(movie.format, "webm");
    EXPECT_EQ(movie.loop, "bounce");
    EXPECT_EQ(movie.gif.fps, 0u);
    EXPECT_FALSE(movie.cursor);
    // With no policy sent, the message holds a default one, so readers of `share_policy` need no
    // presence test.
    EXPECT_EQ(movie.share_policy, SharePolicy {});
}

}
