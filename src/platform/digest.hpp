#pragma once

#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmox::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// GLib's digest, which every process maps already: a cryptography library would cost each
// process its start-up relocations for three small uses.
Sha256 sha256(std::span<std::uint8_t const> bytes);
Sha256 sha256(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string to_hex(Sha256 const& digest);
// The same digest by OpenSSL, several times faster on large inputs (it uses the CPU's SHA
// instructions), for an export about to be uploaded. It lives in a module of its own, with
// libcrypto only; where that module cannot be loaded, GLib's digest stands in.
Sha256 bulk_sha256(std::span<std::uint8_t const> bytes);
// Loads what bulk_sha256 needs ahead of its first use, for a caller with a thread to spare
// the wait; nothing to do where it is linked in. Never fails: a failure is met again by the
// digest itself. Any thread.
void prepare_bulk_sha256();
// Lower-case hex SHA-1, for file names that other tools derive with it (never for security).
std::string sha1_hex(std::string_view bytes);
// HMAC-SHA-256 of the message under the key, for request signing.
Sha256 hmac_sha256(std::span<std::uint8_t const> key, std::string_view message);

// Bytes from the kernel's random source, for secrets such as a sign-in verifier.
Result<> fill_random(std::span<std::uint8_t> bytes);

}
