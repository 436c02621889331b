/*
 * Writes an HTTP failure as one message and parses that message back into operation, status and
 * detail. error and at_top share the same text pieces, so a change to the format must be made in
 * both.
 */
#include "app/cloud/errors.hpp"

#include <fmt/core.h>

namespace velmox::cloud {

static constexpr std::string_view prefix = "cloud could not ";
static constexpr std::string_view status_open = " (HTTP ";

Error CloudHttpError::error() const
{
    return Error { fmt::format("{}{}{}{}): {}", prefix, operation, status_open, status, detail), {} };
}

std::optional<CloudHttpError> CloudHttpError::at_top(Error const& error)
{
    std::string_view text = error.message;
    if (!error.causes.empty() || !text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    // Operation names never hold " (HTTP ", so its first occurrence ends the name; the
    // detail after it may hold anything.
    auto const open = text.find(status_open);
    if (open == std::string_view::npos)
        return std::nullopt;
    CloudHttpError parsed;
    parsed.operation = std::string(text.substr(0, open));
    text.remove_prefix(open + status_open.size());
    std::size_t digits = 0;
    unsigned status = 0;
    // Five digits reach at most 99999, which fits before the range check; a sixth fails the "): "
    // test. "404): gone" gives status 404 after three digits, and the detail starts at offset 6.
    while (digits < text.size() && digits < 5 && text[digits] >= '0' && text[digits] <= '9')
        status = status * 10 + static_cast<unsigned>(text[digits++] - '0');
    if (digits == 0 || status > 65535 || !text.substr(digits).starts_with("): "))
        return std::nullopt;
    parsed.status = static_cast<std::uint16_t>(status);
    parsed.detail = std::string(text.substr(digits + 3));
    return parsed;
}

}
