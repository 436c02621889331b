/*
 * Decides whether a share policy may be used, by running checks from the cheapest whole-policy
 * rules down to each callout and anchor. validate_managed_share drives the small predicates in a
 * fixed order and returns the error of the first that fails. The predicates only read their input;
 * the one state passed between calls is the set of anchor ids already seen.
 */
#include "core/library/share_policy.hpp"

#include "core/text/unicode.hpp"

#include <cmath>
#include <set>

namespace velmox_core::library::domain {

// Rounded six-decimal fractions may end a rectangle just past the image's edge.
static constexpr double edge_tolerance = 1.000001;

// Counts in a single pass without building a UTF-16 copy; next_scalar moves the position on, which
// is what ends the loop. A scalar above U+FFFF takes a surrogate pair, so "a" followed by U+1F600
// is 5 bytes of UTF-8 but 3 units.
static std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    std::size_t position = 0;
    while (position < text.size())
        units += text::next_scalar(text, position) > 0xFFFF ? 2 : 1;
    return units;
}

static bool is_forbidden_control(char32_t c)
{
    // Tab and line feed pass because multi-line text is allowed. Carriage return does not, so text
    // with CR LF line ends is refused.
    if (c == U'\t' || c == U'\n')
        return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

static bool has_forbidden_control(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        if (is_forbidden_control(text::next_scalar(text, position)))
            return true;
    }
    return false;
}

// Non-empty and without white space at either end.
static bool is_trimmed_text(std::string_view text)
{
    auto trimmed = text::trim_white_space(text);
    return !trimmed.empty() && trimmed.size() == text.size();
}

// An empty text passes, so callers test the length themselves. The padding sign "=" is not in the
// alphabet.
static bool is_base64url(std::string_view text)
{
    for (char c : text) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

static bool in_unit_range(double value)
{
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// Salt and verifier come as a pair: both absent means no passphrase, and one without the other is
// refused.
static bool valid_passphrase(SharePolicy const& policy)
{
    if (!policy.passphrase_salt)
        return !policy.passphrase_verifier;
    if (!policy.passphrase_verifier)
        return false;
    auto const& salt = *policy.passphrase_salt;
    auto const& verifier = *policy.passphrase_verifier;
    return salt.size() == 22 && verifier.size() == 43 && is_base64url(salt) && is_base64url(verifier);
}

static bool valid_callout(ShareCallout const& callout)
{
    if (callout.number < 1 || callout.number > 999)
        return false;
    if (!is_trimmed_text(callout.text) || utf16_length(callout.text) > 1000 || has_forbidden_control(callout.text))
        return false;
    if (!in_unit_range(callout.x) || !in_unit_range(callout.y))
        return false;
    // Zero is refused and 0.5 is still accepted. Only the centre must lie on the image; the circle
    // around it may reach past the edge.
    return std::isfinite(callout.radius) && callout.radius > 0 && callout.radius <= 0.5;
}

static bool valid_note(AgentMetadata const& metadata)
{
    return is_trimmed_text(metadata.markdown) && utf16_length(metadata.markdown) <= 4000 && !has_forbidden_control(metadata.markdown)
        && metadata.anchors.size() <= max_agent_metadata_anchors;
}

static bool valid_anchor(AgentMetadataAnchor const& anchor, std::set<std::string_view>& seen_ids)
{
    if (anchor.id.empty() || anchor.id.size() > 80)
        return false;
    // The set holds views into the policy's own strings, so the policy must stay unchanged while
    // the set is in use. A repeated id fails here, compared with case respected.
    if (!seen_ids.insert(anchor.id).second)
        return false;
    if (!is_base64url(anchor.id))
        return false;
    if (anchor.kind != "arrow" && anchor.kind != "number")
        return false;
    if (!is_trimmed_text(anchor.label) || utf16_length(anchor.label) > 80)
        return false;
    for (double value : { anchor.x, anchor.y, anchor.width, anchor.height }) {
        if (!in_unit_range(value))
            return false;
    }
    // The range check above lets 0 through, which suits a position but would leave a rectangle
    // without area.
    if (anchor.width == 0 || anchor.height == 0)
        return false;
    // Each value can be in range while the sum is not: x 0.7 with width 0.4 ends at 1.1 and is
    // refused, whereas an end at 1.0000005 passes.
    return anchor.x + anchor.width <= edge_tolerance && anchor.y + anchor.height <= edge_tolerance;
}

Result<void> validate_managed_share(SharePolicy const& policy)
{
    if (!valid_passphrase(policy))
        return velmox::fail("invalid managed-share passphrase verifier");
    // An absent expiration passes. A present one must be at least 1, but it is not compared with
    // the current time.
    if (policy.expires_at && *policy.expires_at < 1)
        return velmox::fail("invalid managed-share expiration");
    if (policy.callouts.size() > max_share_callouts)
        return velmox::fail("managed shares accept at most 50 numbered callouts");
    for (auto const& callout : policy.callouts) {
        if (!valid_callout(callout))
            return velmox::fail("invalid managed-share numbered callout");
    }
    if (!policy.agent_metadata)
        return {};
    if (!valid_note(*policy.agent_metadata))
        return velmox::fail("invalid managed-share agent metadata");
    std::set<std::string_view> seen_ids;
    for (auto const& anchor : policy.agent_metadata->anchors) {
        if (!valid_anchor(anchor, seen_ids))
            return velmox::fail("invalid managed-share agent metadata anchor");
    }
    return {};
}

}
