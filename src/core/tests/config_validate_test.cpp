/*
 * Checks which preferences pass validation and which message the others get. A row holds a
 * function that alters a default Preferences object; expect_cases applies it, runs validate() and
 * compares the message, with an empty expected text meaning success. Both tests build their own
 * table and hand it to that helper. The cloud test ends with a direct call to validate_cloud,
 * because the table looks only at the message and not at the cause joined to it.
 */
#include "core/config/preferences.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <span>

namespace velmox_core::config {
namespace {

// One row: a label for the failure trace, the change to make, and the message it must lead to.
struct Case {
    std::string_view name;
    // A std::function rather than a plain function pointer, since the rows built by the address
    // helper hold lambdas that capture their URL.
    std::function<void(Preferences&)> change;
    std::string_view error; // empty: passes
};

// Runs the rows in order. A fatal assertion in here returns from this helper only, so the rows
// left in the span are skipped while the calling test carries on with whatever follows the call.
void expect_cases(std::span<Case const> cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row keeps one change from leaking into the next. The "defaults"
        // row proves that the untouched object is valid, so an error in another row comes from
        // that row's own change.
        Preferences preferences;
        c.change(preferences);
        auto const result = preferences.validate();
        // The expected text picks the branch, so a row whose message is left empty by accident
        // demands success instead of an error.
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().full();
        } else {
            // Reading the error below needs a failed result, hence the fatal form here, while the
            // success branch can just record the failure.
            ASSERT_FALSE(result);
            // Only the message is compared. A cause attached by a lower layer, such as the URL
            // parser, does not show up in these tables.
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

// Builds a text of an exact size in bytes for the length limits. The default "a" is also
// acceptable in an editor shortcut name, so the 128-byte name passes and the 129-byte one fails
// for its length alone.
std::string bytes(std::size_t count, char c = 'a')
{
    // The parentheses select the constructor that takes a count and a character; braces would
    // prefer the one that takes a list of characters.
    return std::string(count, c);
}

// Limits are mostly tested in pairs, the last value that passes and the first that does not, such
// as 1024 and 1025 bytes or 100000 and 100001 entries. Validation reports a single error, so rows
// with two faults fix the order of the checks: "cloud before expiration" also sets an expiration
// of 1, which is not in the permitted list, yet expects the credential message.
TEST(ConfigValidate, AppliesEachRuleWithItsMessage)
{
    // Blank means more than ASCII spaces: U+3000 and U+00A0 alone leave a template empty. Editor
    // shortcuts are compared after trimming and case folding, so " Shift+A" and "shift+a" followed
    // by U+3000 collide, as do U+00C4 and U+00E4. In "editor repeat first", "b" repeats the
    // shortcut of "a" and is reported before the bad name "c:" is reached.
    Case const cases[] = {
        { "defaults", [](Preferences&) { }, "" },
        { "production origin", [](Preferences& p) { p.cloud.api_base_url = std::string(production_api_origin()); }, "" },
        // Rule 1 comes first, whatever else is wrong.
        { "version 0", [](Preferences& p) { p.version = 0; p.filename_template = ""; p.cloud.api_base_url = "nope"; }, "preferences version must be at least 1" },
        { "version 1", [](Preferences& p) { p.version = 1; }, "" },
        { "filename 3 spaces", [](Preferences& p) { p.filename_template = "   "; }, "filename template cannot be empty" },
        { "filename unicode blank", [](Preferences& p) { p.filename_template = "\u3000\u00A0"; }, "filename template cannot be empty" },
        { "filename 1024 bytes", [](Preferences& p) { p.filename_template = bytes(1024); }, "" },
        { "filename 1025 bytes", [](Preferences& p) { p.filename_template = bytes(1025); }, "filename template is too long" },
        { "filename date", [](Preferences& p) { p.filename_template = "{date:%Q}"; }, "filename template has an invalid custom date format: %Q" },
        { "display blank", [](Preferences& p) { p.display_name_template = "\t"; }, "display-name template cannot be empty" },
        { "display 1025 bytes", [](Preferences& p) { p.display_name_template = bytes(1025); }, "display-name template is too long" },
        // The template check speaks of file names for both templates.
        { "display date", [](Preferences& p) { p.display_name_template = "{date:"; }, "filename template has an unclosed custom date placeholder" },
        { "scheme 128 bytes", [](Preferences& p) { p.color_scheme = bytes(128); }, "" },
        { "scheme 129 bytes", [](Preferences& p) { p.color_scheme = bytes(129); }, "color scheme name is invalid" },
        { "scheme tab", [](Preferences& p) { p.color_scheme = "Dark\tBlue"; }, "color scheme name is invalid" },
        { "scheme C1 control", [](Preferences& p) { p.color_scheme = "Dark\u0085"; }, "color scheme name is invalid" },
        { "scheme blank", [](Preferences& p) { p.color_scheme = "  "; }, "color scheme name is invalid" },
        { "scheme leading spaces", [](Preferences& p) { p.color_scheme = "  Dark"; }, "" },
        { "entries 100000", [](Preferences& p) { p.retention.max_entries = 100000; }, "" },
        { "entries 100001", [](Preferences& p) { p.retention.max_entries = 100001; }, "retention max_entries must be between 1 and 100000" },
        { "entries 0", [](Preferences& p) { p.retention.max_entries = 0; }, "retention max_entries must be between 1 and 100000" },
        { "days 36500", [](Preferences& p) { p.retention.max_age_days = 36500; }, "" },
        { "days 0", [](Preferences& p) { p.retention.max_age_days = 0; }, "retention max_age_days must be between 1 and 36500" },
        { "days -1", [](Preferences& p) { p.retention.max_age_days = -1; }, "retention max_age_days must be between 1 and 36500" },
        { "days 36501", [](Preferences& p) { p.retention.max_age_days = 36501; }, "retention max_age_days must be between 1 and 36500" },
        { "bytes 1", [](Preferences& p) { p.retention.max_bytes = 1; }, "" },
        { "bytes 0", [](Preferences& p) { p.retention.max_bytes = 0; }, "retention max_bytes must be greater than zero" },
        { "cloud before expiration", [](Preferences& p) { p.cloud.enabled = true; p.share_expiration_seconds = 1; }, "cloud sharing is enabled but no credential method is configured" },
        { "expiration 3600", [](Preferences& p) { p.share_expiration_seconds = 3600; }, "" },
        { "expiration 31536000", [](Preferences& p) { p.share_expiration_seconds = 31536000; }, "" },
        { "expiration 7200", [](Preferences& p) { p.share_expiration_seconds = 7200; }, "share expiration must be one of 3600, 86400, 604800, 2592000, or 31536000 seconds" },
        { "output tilde", [](Preferences& p) { p.delivery.output_directory = "~/Pictures"; }, "delivery output_directory must be an absolute path" },
        { "output empty", [](Preferences& p) { p.delivery.output_directory = ""; }, "delivery output_directory must be an absolute path" },
        { "output absolute", [](Preferences& p) { p.delivery.output_directory = "/tmp/shots"; }, "" },
        { "screenshots relative", [](Preferences& p) { p.screenshots.directory = "Pictures"; }, "screenshot directory must be an absolute path" },
        { "capture empty", [](Preferences& p) { p.shortcuts.capture = ""; }, "" },
        { "capture 64 bytes", [](Preferences& p) { p.shortcuts.capture = bytes(64); }, "" },
        { "capture 65 bytes", [](Preferences& p) { p.shortcuts.capture = bytes(65); }, "capture shortcut is invalid" },
        { "record control", [](Preferences& p) { p.shortcuts.record = "\u2303\n"; }, "record shortcut is invalid" },
        { "gallery 65 bytes", [](Preferences& p) { p.shortcuts.gallery = bytes(65); }, "gallery shortcut is invalid" },
        { "editor ok", [](Preferences& p) { p.shortcuts.editor = { { "undo", "\u2318Z" }, { "redo-2", "\u2318\u21E7Z" } }; }, "" },
        { "editor name colon", [](Preferences& p) { p.shortcuts.editor = { { "tool:arrow", "A" } }; }, "editor shortcut override is invalid" },
        { "editor name dot", [](Preferences& p) { p.shortcuts.editor = { { "tool.arrow", "A" } }; }, "editor shortcut override is invalid" },
        { "editor name 128", [](Preferences& p) { p.shortcuts.editor = { { bytes(128), "A" } }; }, "" },
        { "editor name 129", [](Preferences& p) { p.shortcuts.editor = { { bytes(129), "A" } }; }, "editor shortcut override is invalid" },
        { "editor empty value", [](Preferences& p) { p.shortcuts.editor = { { "undo", "" } }; }, "editor shortcut override is invalid" },
        { "editor 65 bytes", [](Preferences& p) { p.shortcuts.editor = { { "undo", bytes(65) } }; }, "editor shortcut override is invalid" },
        { "editor duplicates", [](Preferences& p) { p.shortcuts.editor = { { "arrow", " Shift+A" }, { "blur", "shift+a\u3000" } }; }, "editor shortcut overrides must be unique" },
        { "editor unicode case", [](Preferences& p) { p.shortcuts.editor = { { "arrow", "\u00C4" }, { "blur", "\u00E4" } }; }, "editor shortcut overrides must be unique" },
        // Members are checked in name order: the invalid "b" comes before the repeat in "c".
        { "editor first fault decides", [](Preferences& p) { p.shortcuts.editor = { { "a", "X" }, { "b", "" }, { "c", "x" } }; }, "editor shortcut override is invalid" },
        { "editor repeat first", [](Preferences& p) { p.shortcuts.editor = { { "a", "X" }, { "b", "x" }, { "c:", "y" } }; }, "editor shortcut overrides must be unique" },
    };
    // The array turns into a span without copying the rows; it stays alive on this stack frame for
    // the whole call.
    expect_cases(cases);
}

// Covers the address, the credentials and how the two kinds of credential combine with the enabled
// switch.
TEST(ConfigValidate, ChecksTheCloudSection)
{
    // Makes the change function for a row that only sets the address. The inner lambda captures
    // the URL by value because it outlives the parameter; a reference would dangle once this call
    // returns.
    auto const address = [](std::string url) { return [url](Preferences& p) { p.cloud.api_base_url = url; }; };
    // Expected when the address cannot be parsed at all, as with the missing scheme of
    // "api.example.com" or port 99999, which does not fit in 16 bits.
    std::string_view const not_url = "cloud api_base_url is not a valid URL";
    // A single trailing slash still passes, but a bare "?" or "#" does not: the parser reports
    // those as present and empty, not as absent.
    std::string_view const only_origin = "cloud api_base_url must contain only a scheme, host, and optional port";
    std::string_view const named_https = "cloud api_base_url must use HTTPS with a named domain";
    // The last rows separate two credential rules. Having none is an error only while sharing is
    // enabled, but having both is refused even while it is off.
    Case const cases[] = {
        { "trailing slash", address("https://api.example.com/"), "" },
        { "port 8443", address("https://api.example.com:8443"), "" },
        { "relative", address("api.example.com"), not_url },
        { "bad port", address("https://api.example.com:99999"), not_url },
        { "path segment", address("https://api.example.com/v1"), only_origin },
        { "empty query", address("https://api.example.com?"), only_origin },
        { "empty fragment", address("https://api.example.com/#"), only_origin },
        { "user name", address("https://me@api.example.com"), only_origin },
        { "password", address("https://:secret@api.example.com"), only_origin },
        // A path that resolves to the root is the root.
        { "dot segments", address("https://api.example.com/v1/.."), "" },
        { "plain http", address("http://api.example.com"), named_https },
        { "ipv4", address("https://192.168.0.1"), named_https },
        { "ipv4 short form", address("https://0x7f.1"), named_https },
        { "ipv6", address("https://[::1]:8443"), named_https },
        { "localhost", address("https://LocalHost"), named_https },
        { "under localhost", address("https://api.LOCALHOST"), named_https },
        { "other scheme", address("foo://api.example.com"), named_https },
        { "token 4096", [](Preferences& p) { p.cloud.development_token = bytes(4096); }, "" },
        { "token 4097", [](Preferences& p) { p.cloud.development_token = bytes(4097); }, "cloud development token is invalid" },
        { "token empty", [](Preferences& p) { p.cloud.development_token = ""; }, "cloud development token is invalid" },
        { "token control", [](Preferences& p) { p.cloud.development_token = "abc\x7F"; }, "cloud development token is invalid" },
        { "client 2048", [](Preferences& p) { p.cloud.oauth_client_id = bytes(2048); }, "" },
        { "client 2049", [](Preferences& p) { p.cloud.oauth_client_id = bytes(2049); }, "cloud OAuth client ID is invalid" },
        { "enabled with token", [](Preferences& p) { p.cloud.enabled = true; p.cloud.development_token = "t"; }, "" },
        { "enabled with client", [](Preferences& p) { p.cloud.enabled = true; p.cloud.oauth_client_id = "c"; }, "" },
        { "enabled without credential", [](Preferences& p) { p.cloud.enabled = true; }, "cloud sharing is enabled but no credential method is configured" },
        { "both while off", [](Preferences& p) { p.cloud.development_token = "t"; p.cloud.oauth_client_id = "c"; }, "cloud development and OAuth credentials cannot be configured together" },
    };
    expect_cases(cases);

    // The cause of an address that does not parse is the parser's own text.
    CloudPreferences cloud;
    // This has a scheme but no host, so parse_url fails with "empty host", the text expected at
    // the end of the joined message.
    cloud.api_base_url = "https://";
    // Called directly, so no rule from another section of the preferences can answer first.
    auto const result = validate_cloud(cloud);
    ASSERT_FALSE(result);
    // full() puts the cause after the message with ": " between them, which keeps the parser's
    // reason visible to whoever reads the error.
    EXPECT_EQ(result.error().full(), "cloud api_base_url is not a valid URL: empty host");
}

}
}
