/*
 * Pins down how capture details and a template become file names and display names. One fixed
 * moment, and a context built around it, feed the rendering tests, so their expected text can be
 * written out literally. File names have separators replaced, end in an extension and are cut by
 * bytes; display names keep slashes and colons and are cut by characters. Template validation,
 * value cleaning and the random suffix are tested apart from rendering.
 */
#include "core/filename/filename.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string_view>

namespace velmox_core::filename {
namespace {

using namespace std::chrono;

// Saturday 5 December 2026, 17:43:09.087 at UTC-8.
OffsetDateTime const evening { sys_days { 2026y / December / 6 } + 1h + 43min + 9s + 87ms, -8h };

// Fixes the time, extension, window title and size, so a test varies only what it passes or
// changes afterwards. A hash of std::nullopt makes render produce a random one.
TemplateContext context(std::optional<std::string> application = "Safari", std::optional<std::string> hash = "K7Q2")
{
    return { evening, "PNG", std::move(application), "Inbox", std::move(hash), 1280, 720 };
}

// Steps from lead byte to lead byte, which catches a character cut in half: a final 0xC3 on its
// own asks for two bytes where one is left, so the result is false.
bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto const c = static_cast<unsigned char>(text[i]);
        // Bytes 0x80 to 0xC1 give 0. Those below 0xC0 only continue a character, and 0xC0 and 0xC1
        // could only start overlong forms.
        std::size_t const length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // Has to come before the inner loop, which reads up to length - 1 bytes past i.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

TEST(Render, DefaultTemplateWithARandomHash)
{
    // Without a fixed hash the suffix can only be matched by pattern: ten characters from digits
    // and capitals without I, L, O and U. The time is printed with its offset applied, so 01:43
    // UTC on the 6th appears as 17:43 on the 5th.
    auto ctx = context("Safari", std::nullopt);
    auto const name = render(default_filename_template, ctx);
    EXPECT_TRUE(std::regex_match(name, std::regex("2026-12-05_17-43-09\\.087-Safari-[0-9A-HJKMNP-TV-Z]{10}\\.png"))) << name;
    // A blank template falls back to the default, and a fixed hash is used as given.
    EXPECT_EQ(render("  \t", context()), "2026-12-05_17-43-09.087-Safari-K7Q2.png");
}

TEST(Render, Templates)
{
    struct Case {
        std::string_view name;
        std::string_view template_text;
        TemplateContext context;
        std::string_view expected;
    };
    // The three helpers start from the shared context and change one field, so a row differs from
    // the baseline only in what it tests.
    auto with_app = [](std::string app) { return context(std::move(app)); };
    auto with_window = [](std::string window) {
        auto ctx = context();
        ctx.window_title = std::move(window);
        return ctx;
    };
    auto with_extension = [](std::string extension) {
        auto ctx = context();
        ctx.extension = std::move(extension);
        return ctx;
    };
    // Order matters in several rows. The window title is inserted before {ext} is replaced, so
    // x{ext} becomes xpng; that does not end in .png, so the suffix is still added. A placeholder
    // that cannot be rendered is kept, but its colon then falls under the separator rule, which
    // turns {date:} into {date-}.
    Case const cases[] = {
        { "slashes of a custom format become hyphens", "{date:%Y/%m/%d} {app}", with_app("Mail"), "2026-12-05 Mail.png" },
        { "colons too", "{time:%H:%M}", context(), "17-43.png" },
        { "three custom prefixes alike", "{timestamp:%y}{date:%m}{time:%d}", context(), "261205.png" },
        { "suffix test ignores case", "report.PNG", context(), "report.PNG" },
        { "suffix appended", "report", context(), "report.png" },
        { "only points", "...", context(), "Velmox.png" },
        { "nothing left at all", "{date: }", context(), "Velmox.png" },
        { "a control character is a separator", "{date:%n}", context(), "-.png" },
        { "separators in the application name", "{app}", with_app("  A/B:C  "), "A-B-C.png" },
        { "spaces around a slash", "{app}", with_app("a  /  b"), "a - b.png" },
        { "a tab", "{app}", with_app("x\ty"), "x-y.png" },
        { "absent application", "{app}", context(std::nullopt), "Screen.png" },
        { "application empty after cleaning", "{app}", with_app(" ... "), "Screen.png" },
        { "full-width letters and a ligature", "{app}", with_app("Ｓａｆａｒｉ ﬁle"), "Safari file.png" },
        { "window title holding {ext} gets the extension", "{window}", with_window("x{ext}"), "xpng.png" },
        { "dimensions and an extension with a point", "{width}x{height}.{ext}", with_extension(".MP4"), "1280x720.mp4" },
        { "extension letters and digits only", "a.{ext}", with_extension("tar.gz"), "a.targz" },
        { "no usable extension", "a", with_extension("..."), "a.png" },
        { "unknown word in braces is kept", "{unknown} {app}", context(), "{unknown} Safari.png" },
        { "empty custom format is kept", "{date:}", context(), "{date-}.png" },
        { "unknown conversion is kept", "{date:%Q}x", context(), "{date-%Q}x.png" },
        { "unclosed placeholder is copied unchanged", "{app} {date:%Y", context(), "Safari {date-%Y.png" },
        // The first closing brace ends the format, even one that belongs to another placeholder.
        { "brace inside a custom format", "{date:%Y {app}", context(), "2026 {app.png" },
        { "other characters some systems reject are kept", "a*?<>|\"", context(), "a*?<>|\".png" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(render(c.template_text, c.context), c.expected) << c.name;
}

TEST(Render, LongNamesAreCutToTheByteLimitAtACharacterBoundary)
{
    struct Case {
        std::string_view name;
        std::string application;
        std::string_view template_text;
        // Owns its text because the rows build it at run time, unlike the literals viewed in the
        // table above.
        std::string expected;
    };
    std::string accented;
    for (int i = 0; i < 300; ++i)
        accented += "é";
    // In the first row the leading x takes one byte and 117 whole characters bring the stem to
    // 235; one more would end at 237, past the 236 available, so it is dropped whole. In the
    // second, 233 letters plus the three bytes of " - " fill the 236, and the trailing space and
    // hyphen are then trimmed away.
    Case const cases[] = {
        // 4 bytes of ".png" leave 236; 118 two-byte characters fill them exactly.
        { "two-byte characters", "x" + accented, "{app}", "x" + accented.substr(0, 234) + ".png" },
        { "trailing space and hyphen removed", std::string(233, 'a') + " - " + std::string(100, 'b'), "{app}", std::string(233, 'a') + ".png" },
        { "suffix written in the template", std::string(300, 'c'), "{app}.png", std::string(236, 'c') + ".png" },
        // The stem then keeps its differently cased suffix; only the limit matters.
        { "suffix in other case", std::string(300, 'd'), "{app}.PNG", std::string(236, 'd') + ".png" },
    };
    for (auto const& c : cases) {
        auto const name = render(c.template_text, context(c.application));
        EXPECT_EQ(name, c.expected) << c.name;
        // Checked against the constant as well as the literal text, so the lengths written in the
        // table and the limit cannot drift apart.
        EXPECT_LE(name.size(), max_filename_bytes) << c.name;
        EXPECT_TRUE(is_valid_utf8(name)) << c.name;
    }
}

TEST(RenderDisplayName, Templates)
{
    struct Case {
        std::string_view name;
        std::string_view template_text;
        TemplateContext context;
        std::string expected;
    };
    auto ctx_at = [](OffsetDateTime time) {
        auto ctx = context();
        ctx.captured_at = time;
        return ctx;
    };
    std::string const long_name(250, 'n');
    // At midnight, 08:00 UTC less eight hours is 00:00, which the twelve-hour %-I shows as 12.
    // Unlike file names, these get no extension, and a slash or colon stays as it is.
    Case const cases[] = {
        { "default", default_display_name_template, context(), "Safari — Dec 5, 2026 at 5:43 PM" },
        { "blank means default", " ", context(), "Safari — Dec 5, 2026 at 5:43 PM" },
        { "absent application", "{app}", context(std::nullopt), "Screen" },
        { "white space collapsed, other characters kept", "{app}", context("  Ｆｉｎｄｅｒ \t\n  a/b:c "), "Finder a/b:c" },
        { "midnight", "{time:%-I:%M %p}", ctx_at({ sys_days { 2026y / December / 5 } + 8h, -8h }), "12:00 AM" },
        { "fixed hash cleaned the display way", "{hash}", context("Safari", "  ab  cd "), "ab cd" },
        { "only white space left", "{date:%n%t}", context(), "Velmox capture" },
        { "cut to 200 characters", "{app}", context(long_name), long_name.substr(0, 200) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(render_display_name(c.template_text, c.context), c.expected) << c.name;

    // Two bytes per character tell the two ways of counting apart: 200 characters are kept, which
    // is 400 bytes, where a byte limit would have stopped at 100 characters.
    std::string accented;
    for (int i = 0; i < 250; ++i)
        accented += "ü";
    EXPECT_EQ(render_display_name("{app}", context(accented)), accented.substr(0, 400));
}

TEST(ValidateTemplate, Messages)
{
    struct Case {
        std::string_view template_text;
        std::string_view error; // empty when valid
    };
    // Validation refuses templates that render still accepts. A format holding another opening
    // brace, as in {timestamp:%Y {app}, counts as unclosed here, whereas render ends it at the
    // first closing brace. Unknown words in braces pass, since render keeps them as text.
    constexpr Case cases[] = {
        { "", "" },
        { default_filename_template, "" },
        { default_display_name_template, "" },
        { "{unknown} {app}", "" },
        { "{date:%Y}{time:%H}", "" },
        { "{date:}", "filename template custom date format cannot be empty" },
        { "{date:%Y", "filename template has an unclosed custom date placeholder" },
        { "{timestamp:%Y {app}", "filename template has an unclosed custom date placeholder" },
        { "{date:%Y}{time:%H", "filename template has an unclosed custom date placeholder" },
        { "{time:%Q}", "filename template has an invalid custom date format: %Q" },
        { "{date:%Y%}", "filename template has an invalid custom date format: %Y%" },
    };
    for (auto const& c : cases) {
        // On an unexpected success the comparison below uses an empty string, so error() is not
        // read from a result that has none.
        auto const result = validate_template(c.template_text);
        if (c.error.empty())
            EXPECT_TRUE(result) << c.template_text << ": " << result.error().full();
        else
            EXPECT_EQ(result ? "" : result.error().full(), c.error) << c.template_text;
    }
}

TEST(SanitizeValue, Cases)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // A run of separators gives one hyphen, and none is added after an existing one: --/x becomes
    // --x. Spaces and points are trimmed from both ends, and an invalid byte becomes U+FFFD. The
    // last input is split in two because the hex escape would otherwise swallow the b.
    constexpr Case cases[] = {
        { "  A/B:C  ", "A-B-C" },
        { "a  /  b", "a - b" },
        { "x\ty", "x-y" },
        { "a\n\r\nb", "a-b" },
        { "/x", "-x" },
        { "--/x", "--x" },
        { "a\\b", "a-b" },
        { "  .hidden. ", "hidden" },
        { "a\u00a0\u3000b", "a b" },
        { "ﬁle", "file" },
        { "", "" },
        { " . ", "" },
        { "a\x80" "b", "a\uFFFDb" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_value(c.input), c.expected) << c.input;
}

TEST(RandomSuffix, LengthsAndAlphabet)
{
    std::string_view const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    EXPECT_EQ(random_suffix(0), "");
    auto const long_suffix = random_suffix(30);
    ASSERT_EQ(long_suffix.size(), 30u);
    EXPECT_EQ(long_suffix.find_first_not_of(alphabet), std::string::npos);

    // The tenth character holds the two leading bits of the version field (0b01).
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // Ten characters of five bits make 50 bits, so the version bits are the lowest two of the
        // last character. Its index in the alphabet is therefore 1 modulo 4, as with 5 (0b00101)
        // or D (index 13, 0b01101).
        auto const suffix = random_suffix(10);
        ASSERT_EQ(suffix.size(), 10u);
        EXPECT_EQ(suffix.find_first_not_of(alphabet), std::string::npos) << suffix;
        EXPECT_NE(std::string_view("159DHNSX").find(suffix[9]), std::string_view::npos) << suffix;
        seen.insert(suffix);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}
}
