/*
 * Checks bucket and region names, maps a bucket's reported location to a region, and turns object
 * keys and failures into text fit to show. The functions keep no state and can be called in any
 * order.
 */
#include "editor/session/s3/names.hpp"

#include "core/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <fmt/core.h>

namespace velmox_editor::session::s3 {

static bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

static std::string ascii_lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return text;
}

velmox::Result<> validate_bucket(std::string_view bucket)
{
    bool has_control = false;
    // next_scalar advances position, so it must stay left of the ||: on the right it would be
    // skipped after the first control character and the loop would not end.
    for (std::size_t position = 0; position < bucket.size();)
        has_control = is_control(velmox_core::text::next_scalar(bucket, position)) || has_control;
    if (has_control || velmox_core::text::trim_white_space(bucket).empty())
        return velmox::fail("S3 bucket name is invalid");
    return {};
}

std::string normalize_bucket_region(std::optional<std::string_view> region)
{
    auto const trimmed = region ? velmox_core::text::trim_white_space(*region) : std::string_view {};
    // S3 reports no location for buckets in us-east-1, and "EU" is its old name for eu-west-1.
    if (trimmed.empty())
        return "us-east-1";
    if (trimmed == "EU")
        return "eu-west-1";
    return std::string(trimmed);
}

velmox::Result<> validate_region(std::string_view region)
{
    auto const is_label_character = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    if (region.empty() || region.size() > 63 || !std::ranges::all_of(region, is_label_character))
        return velmox::fail("S3 region is invalid");
    return {};
}

std::string object_display_name(std::string_view key)
{
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole key is kept.
    // "a/b.png" gives "b.png"; "a/" gives an empty name and ends as "Unnamed image".
    auto const last = key.substr(key.rfind('/') + 1);
    std::string name;
    name.reserve(last.size());
    for (std::size_t position = 0; position < last.size();) {
        auto const c = velmox_core::text::next_scalar(last, position);
        velmox_core::text::append_utf8(name, is_control(c) ? U'\uFFFD' : c);
    }
    if (velmox_core::text::trim_white_space(name).empty())
        return "Unnamed image";
    return name;
}

// The patterns are lower case, so the text must be lowered first, as describe_s3_error does.
bool is_credential_error(std::string_view lower_text)
{
    static constexpr std::array<std::string_view, 6> patterns { "credential", "access key", "security token", "expiredtoken",
        "invalidclienttokenid", "identity provider" };
    return std::ranges::any_of(patterns, [&](std::string_view pattern) { return lower_text.find(pattern) != std::string_view::npos; });
}

std::string describe_s3_error(std::string_view action, velmox::Error const& failure)
{
    // The failure's text only chooses between the two messages and is not shown: "ExpiredToken" is
    // lowered, matches "expiredtoken" and gives the advice about credentials.
    if (is_credential_error(ascii_lower(failure.full())))
        return fmt::format("could not {} because AWS credentials could not load; check ~/.aws/config, ~/.aws/credentials, and the "
                           "selected AWS_PROFILE",
            action);
    return fmt::format("could not {}; check S3 permissions, the selected region, and network access", action);
}

}
