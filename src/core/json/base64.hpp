#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::json {

// Standard base64 (RFC 4648 alphabet with "+" and "/"), "=" padding, no line breaks:
// 4 × ceil(n / 3) characters for n bytes. Cannot fail. Any thread.
std::string encode_base64(std::span<std::uint8_t const> bytes);
std::string encode_base64(std::string_view bytes);

// URL-safe base64 without padding (RFC 4648 section 5: "-" and "_" for "+" and "/", no
// "="): ceil(4n / 3) characters for n bytes, safe in a query or a path unescaped.
// Cannot fail. Any thread.
std::string encode_base64url(std::span<std::uint8_t const> bytes);
std::string encode_base64url(std::string_view bytes);

// Accepts only what encode_base64 writes. Refused, with the fault and its offset in
// the message: a character outside the alphabet (white space, line breaks, "-" and
// "_", a "data:…;base64," prefix), a length that is not a multiple of 4, "=" missing
// or out of place, and a last character whose unused bits are not zero. No partial
// bytes are returned. Any thread.
velmox::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}
