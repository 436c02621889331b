#pragma once

#include "core/config/url.hpp"
#include "platform/error.hpp"

#include <string>
#include <string_view>

// The cloud service's addresses: checking the configured ones, the identities derived
// from them, and forming endpoint addresses. Pure computation; any thread.
namespace velmox::oauth {

using velmox_core::config::Url;

// Accepts only "https://" and a named host with an optional port and an empty or "/" path.
// Fails with "cloud API URL is invalid" (the parser's error as cause), "cloud service URL
// must use HTTPS with a named domain" (another scheme, localhost, an IP address) or "cloud
// API URL must contain only a scheme, host, and optional port".
Result<Url> validate_service_url(std::string_view text);

// The address's origin: scheme, "://", host, and ":" with the port when it is not the
// scheme's default. No trailing slash.
std::string issuer(Url const& api_base_url);

// The keyring account of one API origin and OAuth client: the SHA-256 hex of the issuer,
// a NUL and the client id, so that neither text can run into the other.
std::string keychain_account(Url const& api_base_url, std::string_view client_id);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The address written out in full.
std::string url_text(Url const& url);

// The base address with its path replaced by an absolute path, and no query or fragment.
// Fails with the parser's error when that address cannot be formed.
Result<Url> join_absolute_path(Url const& base, std::string_view path);

}
