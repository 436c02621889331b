#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmox::oauth {

// One completed sign-in, kept as the secret of the keyring item.
struct StoredTokens {
    std::string issuer;        // the API origin the tokens were issued for
    std::string client_id;
    std::string credential_id; // a fresh UUID per sign-in; names it in account keys
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at; // Unix seconds

    bool operator==(StoredTokens const&) const = default;
};

// When a token granted at `now` for `expires_in` seconds expires (Unix seconds), saturated
// at the 64-bit limit; none without a lifetime or with one beyond the signed 64-bit range.
std::optional<std::int64_t> expiry_time(std::optional<std::uint64_t> expires_in, std::int64_t now);

// Compact JSON with the members in declared order, absent ones as null.
std::string write_stored_tokens(StoredTokens const& tokens);

// Reads the stored JSON: members in any order, unknown ones skipped, the four texts
// required, `refresh_token` a string or null, `expires_at` a signed 64-bit integer or
// null; a repeated member, a fraction, or anything but white space after the object
// fails with the reader's message ("duplicate field `issuer`", "missing field `x`", …).
Result<StoredTokens> read_stored_tokens_json(std::string_view text);

}
