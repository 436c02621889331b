/*
 * Checks a preferences record against its limits and reports the first rule it breaks, without
 * changing the record. Preferences::validate runs the checks in a fixed order, which decides the
 * message when several things are wrong, and Preferences::save calls it before writing. The
 * helpers above it each judge one kind of text, and validate_cloud relies on parse_url to
 * normalise the address first. Lengths are counted in bytes, not characters.
 */
#include "core/config/preferences.hpp"

#include "core/config/url.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <utf8proc.h>
#include <vector>

namespace velmox_core::config {

static constexpr std::size_t max_template_bytes = 1024;
static constexpr std::size_t max_color_scheme_bytes = 128;
// This limit, the one on days and the list of expirations are repeated as numbers in the failure
// messages of validate, so change both together.
static constexpr std::uint64_t max_retention_entries = 100000;
static constexpr std::int64_t max_retention_days = 36500;
static constexpr std::uint64_t share_expirations[] = { 3600, 86400, 604800, 2592000, 31536000 };
static constexpr std::size_t max_shortcut_bytes = 64;
static constexpr std::size_t max_shortcut_name_bytes = 128;
static constexpr std::size_t max_development_token_bytes = 4096;
static constexpr std::size_t max_oauth_client_id_bytes = 2048;

static bool is_blank(std::string_view text)
{
    return text::trim_white_space(text).empty();
}

// U+0000 to U+001F and U+007F to U+009F.
static bool has_control_character(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        char32_t const c = text::next_scalar(text, position);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

static std::string lower_case(std::string_view text)
{
    std::string out;
    std::size_t position = 0;
    while (position < text.size()) {
        auto const c = text::next_scalar(text, position);
        text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

// Lowers only ASCII letters and only in `text`, so the suffix must be passed in lower case.
static bool ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
    });
}

// An absent path passes, since nothing was chosen; a path that is present but empty fails.
static bool is_absolute(std::optional<std::filesystem::path> const& path)
{
    return !path || (!path->empty() && path->native().front() == '/');
}

// The cheap tests for blank and overlong text come first, so the template parser sees at most 1024
// bytes. `name` only serves the message.
static velmox::Result<> validate_template_text(std::string_view text, std::string_view name)
{
    if (is_blank(text))
        return velmox::fail(fmt::format("{} template cannot be empty", name));
    if (text.size() > max_template_bytes)
        return velmox::fail(fmt::format("{} template is too long", name));
    return filename::validate_template(text);
}

static bool is_shortcut_name(std::string_view name)
{
    return !name.empty() && name.size() <= max_shortcut_name_bytes && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

static bool is_shortcut_text(std::string_view text, bool may_be_empty)
{
    return (may_be_empty || !text.empty()) && text.size() <= max_shortcut_bytes && !has_control_character(text);
}

static velmox::Result<> validate_shortcuts(ShortcutPreferences const& shortcuts)
{
    // The pairs hold pointers so that the texts are not copied. These three may be empty, whereas
    // an editor override may not.
    for (auto const& [name, text] : { std::pair { "capture", &shortcuts.capture }, { "record", &shortcuts.record }, { "gallery", &shortcuts.gallery } }) {
        if (!is_shortcut_text(*text, true))
            return velmox::fail(fmt::format("{} shortcut is invalid", name));
    }
    std::vector<std::string> seen;
    for (auto const& [name, text] : shortcuts.editor) {
        if (!is_shortcut_name(name) || !is_shortcut_text(text, false))
            return velmox::fail("editor shortcut override is invalid");
        // Trimming and lower-casing apply only to the comparison: "Cmd+K" and " cmd+k " clash, but
        // the stored text stays as written. The list holds editor overrides alone, so a clash with
        // the three shortcuts above is not reported.
        auto folded = lower_case(text::trim_white_space(text));
        if (std::ranges::find(seen, folded) != seen.end())
            return velmox::fail("editor shortcut overrides must be unique");
        seen.push_back(std::move(folded));
    }
    return {};
}

static bool is_credential(std::string_view text, std::size_t max_bytes)
{
    return !text.empty() && text.size() <= max_bytes && !has_control_character(text);
}

// The address is checked even while sharing is disabled, so a record with a bad one cannot be
// saved.
velmox::Result<> validate_cloud(CloudPreferences const& cloud)
{
    auto url = parse_url(cloud.api_base_url);
    if (!url)
        return velmox::fail("cloud api_base_url is not a valid URL", std::move(url).error());
    // The path "/" has to be allowed because parse_url gives it to an https address written
    // without a path. Query and fragment are tested for presence, so a bare "?" at the end is
    // refused too.
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment || (!url->path.empty() && url->path != "/"))
        return velmox::fail("cloud api_base_url must contain only a scheme, host, and optional port");
    auto const& host = url->host;
    bool const named_domain = host.kind == HostKind::Domain && !host.text.empty()
        && !ends_with_ignoring_case(host.text, ".localhost") && lower_case(host.text) != "localhost";
    if (url->scheme != "https" || !named_domain)
        return velmox::fail("cloud api_base_url must use HTTPS with a named domain");

    if (cloud.development_token && !is_credential(*cloud.development_token, max_development_token_bytes))
        return velmox::fail("cloud development token is invalid");
    if (cloud.oauth_client_id && !is_credential(*cloud.oauth_client_id, max_oauth_client_id_bytes))
        return velmox::fail("cloud OAuth client ID is invalid");
    // Having no credential is fine as long as sharing is off. Together with the next test, enabled
    // sharing has exactly one of the two.
    if (!cloud.development_token && !cloud.oauth_client_id && cloud.enabled)
        return velmox::fail("cloud sharing is enabled but no credential method is configured");
    if (cloud.development_token && cloud.oauth_client_id)
        return velmox::fail("cloud development and OAuth credentials cannot be configured together");
    return {};
}

velmox::Result<> Preferences::validate() const
{
    // Only 0 is refused. A version above the current one passes, and save keeps it by taking the
    // larger of the two.
    if (version == 0)
        return velmox::fail("preferences version must be at least 1");
    TRY(validate_template_text(filename_template, "filename"));
    TRY(validate_template_text(display_name_template, "display-name"));
    if (is_blank(color_scheme) || color_scheme.size() > max_color_scheme_bytes || has_control_character(color_scheme))
        return velmox::fail("color scheme name is invalid");

    // An absent limit means no limit and skips its test; 0 is not another way to write that and
    // fails. The same holds for the two limits below.
    if (retention.max_entries && (*retention.max_entries < 1 || *retention.max_entries > max_retention_entries))
        return velmox::fail("retention max_entries must be between 1 and 100000");
    if (retention.max_age_days && (*retention.max_age_days < 1 || *retention.max_age_days > max_retention_days))
        return velmox::fail("retention max_age_days must be between 1 and 36500");
    if (retention.max_bytes && *retention.max_bytes == 0)
        return velmox::fail("retention max_bytes must be greater than zero");

    TRY(validate_cloud(cloud));
    // An absent expiration is accepted; a present one must equal a listed value, so 7200 fails
    // although it lies between two of them.
    if (share_expiration_seconds && std::ranges::find(share_expirations, *share_expiration_seconds) == std::end(share_expirations))
        return velmox::fail("share expiration must be one of 3600, 86400, 604800, 2592000, or 31536000 seconds");
    if (!is_absolute(delivery.output_directory))
        return velmox::fail("delivery output_directory must be an absolute path");
    if (!is_absolute(screenshots.directory))
        return velmox::fail("screenshot directory must be an absolute path");
    return validate_shortcuts(shortcuts);
}

}
