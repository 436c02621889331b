/*
 * Exercises delivery from end to end: images go through real files, real shell commands and a
 * stubbed notifier, and the checks read the returned note or error text as well as what is left on
 * disk. The temporary home has to exist before preferences are saved or read, because the code
 * under test looks its settings up there. Fixtures are rebuilt for each test, so files carry over
 * between the cases of one loop but not between tests.
 */
#include "app/delivery/delivery.hpp"
#include "core/output/script.hpp"
#include "core/config/preferences.hpp"
#include "core/encode/still.hpp"
#include "support/support.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace velmox::delivery;
using velmox::test::read_file;
using velmox::test::TempDir;
using velmox::test::TempHome;
using velmox::test::write_file;

// Just the eight-byte PNG signature and three filler bytes, so it cannot be decoded. That suits
// the tests that expect the bytes to be stored as given; the format conversion test has to encode
// a real image.
std::vector<std::uint8_t> const some_png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3 };
// The sides round to 30 and 20, the whole sizes passed beside it. Scripts are expected to see
// those numbers; cutting off the fraction would give a height of 19.
velmox_core::display::Rect const rect { 0, 0, 30.4, 19.6 };

// Starts from default preferences, so each call replaces the earlier settings instead of adding to
// them. A failed ASSERT returns from this helper only, and the calling test carries on.
void save_preferences(auto&& change)
{
    velmox_core::config::Preferences preferences;
    change(preferences);
    auto saved = preferences.save();
    ASSERT_TRUE(saved) << saved.error().full();
}

TEST(FormatLink, BareUrlOrEscapedMarkdownImage)
{
    struct Case {
        std::optional<std::string> title;
        CopiedLink expected;
    };
    // Titles are trimmed first, so one made of spaces counts as no title. Backslashes are escaped
    // along with brackets: a\b [c] d becomes a\\b \[c\] d, which keeps the brackets from ending
    // the image text early.
    for (auto const& c : std::vector<Case> {
             { std::nullopt, { "https://x.test/1", "URL" } },
             { "   ", { "https://x.test/1", "URL" } },
             { " Plan ", { "![Plan](https://x.test/1)", "Markdown image" } },
             { "a\\b [c] d", { "![a\\\\b \\[c\\] d](https://x.test/1)", "Markdown image" } },
         })
        EXPECT_EQ(format_link("https://x.test/1", c.title), c.expected) << c.title.value_or("<none>");
}

class DeliverFileTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir folder;

    velmox::Result<std::string> deliver(velmox::cli::Delivery const& delivery)
    {
        return deliver_file(some_png, delivery, rect, 30, 20, {});
    }
};

TEST_F(DeliverFileTest, OutNeedsAFileName)
{
    // The root and the path with a trailing separator have an empty filename, while the middle one
    // ends in "..", which names a directory.
    for (auto const& out : { fs::path("/"), folder / "..", folder / "sub" / "" }) {
        auto result = deliver({ .out = out });
        ASSERT_FALSE(result) << out;
        EXPECT_EQ(result.error().message, "--out needs a filename") << out;
    }
}

TEST_F(DeliverFileTest, OutNamingAnExistingFileSavesBesideIt)
{
    write_file(folder / "shot.png", "mine");
    auto result = deliver({ .out = folder / "shot.png" });
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, "saved " + (folder / "shot 2.png").string());
    EXPECT_EQ(read_file(folder / "shot.png"), "mine");
    // The sizes tell the two files apart: "mine" has 4 bytes and the delivered image 11.
    EXPECT_EQ(read_file(folder / "shot 2.png").size(), some_png.size());
}

TEST_F(DeliverFileTest, OutNamingAnotherStillFormatGetsThatFormat)
{
    auto image = velmox_core::Image::blank(30, 20);
    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t { 120 });
    auto const png = velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png).value();
    write_file(folder / "photo.jpg", "the user's own photo");
    struct Case {
        char const* out;
        char const* saved;
        // A std::string because the TIFF signature ends in a zero byte. With the explicit length
        // of 4 it is compared whole, where a plain C string would stop after three characters.
        std::string magic;
    };
    Case const cases[] = {
        // Annotating a JPEG saves beside it and never over it.
        { "photo.jpg", "photo 2.jpg", "\xff\xd8\xff" },
        { "shot.JPEG", "shot.JPEG", "\xff\xd8\xff" },
        { "scan.tiff", "scan.tiff", std::string("II*\0", 4) },
        { "plain.png", "plain.png", "\x89PNG" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.out);
        auto const result = deliver_file(png, { .out = folder / c.out }, rect, 30, 20, {});
        ASSERT_TRUE(result) << result.error().full();
        EXPECT_EQ(*result, "saved " + (folder / c.saved).string());
        EXPECT_EQ(read_file(folder / c.saved).substr(0, c.magic.size()), c.magic);
    }
    EXPECT_EQ(read_file(folder / "photo.jpg"), "the user's own photo");
}

TEST_F(DeliverFileTest, ScriptAloneGetsATemporaryFileThatIsGoneAfterwards)
{
    auto const seen = folder / "seen";
    // The && chain makes the script fail unless its first argument and VELMOX_PATH lead to
    // identical, readable content, which also proves the file exists while it runs. The spaces
    // around the last echo must be trimmed from the result.
    auto result = deliver({ .script = "cmp -s \"$1\" \"$VELMOX_PATH\" && echo \"$1\" > " + seen.string()
            + " && echo \"  $VELMOX_TYPE $VELMOX_W $VELMOX_H  \"" });
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, "png 30 20");
    // Drops the newline that echo added after the path.
    auto const file = fs::path(read_file(seen).substr(0, read_file(seen).size() - 1));
    EXPECT_EQ(file.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DeliverFileTest, ScriptRunsOnTheSavedFileAndSilentScriptsLeaveOnlyTheSavedNote)
{
    auto result = deliver({ .out = folder / "a.png", .script = "test \"$1\" = " + (folder / "a.png").string() });
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, "saved " + (folder / "a.png").string());
}

TEST_F(DeliverFileTest, FailedScriptsNameTheirStatus)
{
    struct Case {
        std::string script;
        std::string error;
    };
    // A script killed by a signal has no exit code, hence None. The second round finds a.png
    // already there, so its image is saved under another name.
    for (auto const& c : std::vector<Case> {
             { "exit 3", "script exited with status Some(3)" },
             { "kill -KILL $$", "script exited with status None" },
         }) {
        auto result = deliver({ .out = folder / "a.png", .script = c.script });
        ASSERT_FALSE(result) << c.script;
        EXPECT_EQ(result.error().message, c.error);
    }
    // The save before the script stays done.
    EXPECT_TRUE(fs::exists(folder / "a.png"));
}

TEST(ScriptOutcome, AScriptEndedAtItsTimeLimitSaysSoRatherThanNamingNoStatus)
{
    // Filled in by hand to avoid a ten-minute wait. The timeout flag has to take precedence over
    // the exit status in the message.
    velmox_core::output::ScriptResult result;
    result.timed_out = true;
    auto const outcome = script_outcome(result);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(), "script timed out after 600 s");
}

TEST_F(DeliverFileTest, UploadCommandFailures)
{
    write_file(folder / "a.png", "png");
    struct Case {
        std::string command;
        std::string error;
    };
    // A failing command is reported with its trimmed stderr. One that succeeds must print exactly
    // one URL, so none and two give the same error.
    for (auto const& c : std::vector<Case> {
             { " \t", "upload command is empty — configure it with the ⚙ button" },
             { "echo ' no quota ' >&2; exit 1", "upload command failed: no quota" },
             { "echo uploaded", "upload command did not print a single URL" },
             { "echo https://a.test/1; echo https://a.test/2", "upload command did not print a single URL" },
         }) {
        auto result = run_upload_command(folder / "a.png", "png", rect, c.command, std::nullopt);
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error().message, c.error);
    }
}

TEST(CaptureContext, KeepsTheWindowTitleOnlyWhenAllowed)
{
    TempHome home;
    CaptureMetadata const metadata { "Editor", "secret.txt — Editor", 42 };
    auto kept = capture_context(metadata);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, metadata);

    save_preferences([](auto& preferences) { preferences.privacy.include_window_titles = false; });
    auto filtered = capture_context(metadata);
    ASSERT_TRUE(filtered);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*filtered, (CaptureMetadata { "Editor", std::nullopt, 42 }));
}

TEST(ScreenshotDirectory, PreferenceOrDefault)
{
    TempHome home;
    EXPECT_EQ(screenshot_directory(), home.path() / "Pictures" / "screenshots");
    save_preferences([&](auto& preferences) { preferences.delivery.output_directory = home.path() / "Shots"; });
    EXPECT_EQ(screenshot_directory(), home.path() / "Shots");
}

// A notify-send first on PATH that writes its arguments, one per line, to a file.
class NotificationTest : public ::testing::Test {
protected:
    TempHome home;
    TempDir bin;
    // Read during construction, before SetUp changes PATH, so TearDown can put the original back.
    // The null check matters because a std::string cannot be built from a null pointer.
    std::string previous_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void SetUp() override
    {
        velmox::test::stub_notify_send(bin.path());
    }
    void TearDown() override { setenv("PATH", previous_path.c_str(), 1); }

    // No value means the stub never ran, which differs from a run that wrote nothing.
    std::optional<std::string> arguments() const
    {
        if (!fs::exists(bin / "args"))
            return std::nullopt;
        return read_file(bin / "args");
    }
};

TEST_F(NotificationTest, TextsTravelAsArgumentsWithTheBodyEscaped)
{
    // Only the notification body is escaped; the returned text is unchanged. $(id) arriving
    // literally shows that no shell expands it, and the "--" stops later text from being read as
    // options.
    auto result = upload_notification(std::string("https://x.test/1 <b>&'\"$(id)"));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "https://x.test/1 <b>&'\"$(id)");
    EXPECT_EQ(arguments(), "--app-name=Velmox\n--\nCapture uploaded\nhttps://x.test/1 &lt;b&gt;&amp;&apos;&quot;$(id)\n");
}

TEST_F(NotificationTest, FailureShowsOnlyTheOutermostMessage)
{
    auto result = upload_notification(velmox::fail("cloud could not upload", velmox::Error { "timed out", {} }));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "cloud could not upload: timed out");
    EXPECT_EQ(arguments(), "--app-name=Velmox\n--\nCapture upload failed\ncloud could not upload\n");
}

TEST_F(NotificationTest, SwitchedOffStartsNothingButUnreadablePreferencesStillNotify)
{
    save_preferences([](auto& preferences) { preferences.notifications = false; });
    show_notification("Title", "message");
    // Has to come before the second call, whose arguments file would hide a wrongly sent
    // notification.
    EXPECT_EQ(arguments(), std::nullopt);

    auto const config = home.support_directory() / "config.json";
    fs::remove(config);
    // A directory in place of the file makes reading fail even for root, whom file permissions
    // would not stop.
    fs::create_directory(config);
    show_notification("Title", "message");
    EXPECT_EQ(arguments(), "--app-name=Velmox\n--\nTitle\nmessage\n");
}

}
