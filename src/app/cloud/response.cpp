/*
 * Decides whether an answer counts as a success and turns what went wrong into an Error. An answer
 * must pass check_status before it reaches the JSON parser; a bad status takes its detail from the
 * body through error_detail, which cleans it with strip_control_characters. Nothing is kept
 * between calls.
 */
#include "app/cloud/response.hpp"

#include "core/json/parse.hpp"
#include "core/text/unicode.hpp"

#include <fmt/core.h>

namespace velmox::cloud {

namespace http = velmox::platform::http;

static constexpr std::size_t max_answer_bytes = 10 * 1024 * 1024;
static constexpr std::size_t max_detail_characters = 512;

Error invalid_json(std::string_view operation, Error cause)
{
    return std::move(cause).context(fmt::format("cloud returned invalid JSON while trying to {}", operation));
}

Result<> check_status(http::Response const& response, std::string_view operation)
{
    if (response.status >= 200 && response.status <= 299)
        return {};
    return fail(CloudHttpError { std::string(operation), response.status, error_detail(response) }.error());
}

Result<velmox_core::json::Value> parse_json_response(http::Response const& response, std::string_view operation)
{
    TRY(check_status(response, operation));
    // The status was judged above, so an oversized error answer is reported as its HTTP failure,
    // not as invalid JSON.
    if (response.over_limit || response.body.size() > max_answer_bytes)
        return std::unexpected(invalid_json(operation, Error { fmt::format("answer is longer than {} bytes", max_answer_bytes), {} }));
    auto value = velmox_core::json::parse(response.body, { .max_depth = 128, .duplicates = velmox_core::json::Duplicates::Keep });
    if (!value)
        return std::unexpected(invalid_json(operation, std::move(value).error()));
    return std::move(*value);
}

std::string error_detail(http::Response const& response)
{
    // Decoding comes first because strip_control_characters needs valid UTF-8.
    std::string const text = response.over_limit ? std::string() : velmox_core::text::to_utf8_lossy(response.body);
    auto detail = strip_control_characters(text, max_detail_characters);
    return detail.empty() ? std::string("no error detail") : detail;
}

std::string strip_control_characters(std::string_view text, std::size_t limit)
{
    std::string out;
    std::size_t kept = 0;
    std::size_t position = 0;
    // The limit counts kept characters, not bytes or dropped ones: with a limit of 3, "a\nbcd"
    // gives "abc". next_scalar moves position on, so a skipped character still makes progress.
    while (position < text.size() && kept < limit) {
        char32_t const c = velmox_core::text::next_scalar(text, position);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            continue;
        velmox_core::text::append_utf8(out, c);
        ++kept;
    }
    return out;
}

}
