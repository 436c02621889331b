/*
 * Converts a completed sign-in to JSON text and back, and works out the absolute expiry stored
 * with it. Writer and reader are tied by the member names alone, so a new or renamed member must
 * change in the field table, `write_stored_tokens` and `read_stored_tokens_json` together.
 */
#include "app/oauth/stored_tokens.hpp"

#include "core/json/json.hpp"

#include <limits>

namespace velmox::oauth {

namespace json = velmox_core::json;

static constexpr std::string_view stored_tokens_fields[] = {
    "issuer", "client_id", "credential_id", "access_token", "refresh_token", "expires_at"
};

std::optional<std::int64_t> expiry_time(std::optional<std::uint64_t> expires_in, std::int64_t now)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Compared as unsigned, before the cast below, which would turn a larger value negative.
    if (!expires_in || *expires_in > static_cast<std::uint64_t>(max))
        return std::nullopt;
    auto const seconds = static_cast<std::int64_t>(*expires_in);
    // Tested by subtraction because the sum itself could overflow: with `now` at max - 10 and 60
    // seconds, 60 > 10 gives max. A `now` of zero or less cannot push the sum past max, and a
    // negative one would overflow `max - now`.
    if (now > 0 && seconds > max - now)
        return max;
    return now + seconds;
}

std::string write_stored_tokens(StoredTokens const& tokens)
{
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.member("issuer", tokens.issuer);
    writer.member("client_id", tokens.client_id);
    writer.member("credential_id", tokens.credential_id);
    writer.member("access_token", tokens.access_token);
    writer.member("refresh_token", tokens.refresh_token);
    writer.member("expires_at", tokens.expires_at);
    writer.end_object();
    return out;
}

Result<StoredTokens> read_stored_tokens_json(std::string_view text)
{
    // Repeated members are kept through parsing so that the record reader still sees them and can
    // refuse the text.
    auto const value = TRY(json::parse(text, { .duplicates = json::Duplicates::Keep }));
    auto const record = TRY(json::Record::read(value, { "struct StoredTokens", stored_tokens_fields }));
    StoredTokens tokens;
    tokens.issuer = TRY(record.string("issuer"));
    tokens.client_id = TRY(record.string("client_id"));
    tokens.credential_id = TRY(record.string("credential_id"));
    tokens.access_token = TRY(record.string("access_token"));
    tokens.refresh_token = TRY(record.optional_string("refresh_token"));
    tokens.expires_at = TRY(record.optional_integer<std::int64_t>("expires_at"));
    return tokens;
}

}
