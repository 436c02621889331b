#pragma once

#include "app/oauth/service_url.hpp"
#include "app/oauth/stored_tokens.hpp"
#include "core/config/preferences.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmox::platform {
class SecretStore;
}

// The signed-in cloud credential: the keyring item that holds it, whether it exists,
// its resolution for one cloud operation (refreshing an access token about to expire)
// and sign-out. Blocking, on the caller's thread. The functions without a store use the
// user's keyring; the others take the store to use.
namespace velmox::oauth {

// The resolved credential of one cloud operation.
struct CloudCredential {
    std::string token;       // the bearer token to send
    std::string account_key; // "development:{sha256 of the token}" or "oauth:{credential_id}"

    bool operator==(CloudCredential const&) const = default;
};

// Sessions rotate their refresh token: two processes refreshing with the same one would
// sign the user out. Every read-refresh-save of the item, the sign-in's save and the
// sign-out's removal hold this exclusive lock on "cloud-credential.lock" in the
// application support directory, and read the item again once they hold it. Taking it
// waits for the other holder. Released when dropped.
class CredentialLock {
public:
    // Fails with "could not open {file}" or "could not lock {file}" and the system error,
    // or as the application support directory's creation fails.
    static Result<CredentialLock> acquire();
    ~CredentialLock();
    CredentialLock(CredentialLock&& other) noexcept;
    CredentialLock& operator=(CredentialLock&&) = delete;
    CredentialLock(CredentialLock const&) = delete;
    CredentialLock& operator=(CredentialLock const&) = delete;

private:
    explicit CredentialLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

// The stored sign-in of the API origin and client, or none when no item exists. Fails
// with "could not read Velmox Cloud credentials from the keyring" (the keyring's text as
// cause), "Velmox Cloud credentials in the keyring are invalid; sign in again" (the
// reader's error as cause) or "Velmox Cloud keyring credential does not match the
// configured service".
Result<std::optional<StoredTokens>> read_stored_tokens(platform::SecretStore& store, Url const& api_base_url, std::string_view client_id);
Result<std::optional<StoredTokens>> read_stored_tokens(Url const& api_base_url, std::string_view client_id);

// Adds or replaces the item. Fails with "could not save Velmox Cloud credentials to the
// keyring" and the keyring's text. The sign-in holds a CredentialLock around it.
Result<> save_stored_tokens(platform::SecretStore& store, Url const& api_base_url, std::string_view client_id, StoredTokens const& tokens);
Result<> save_stored_tokens(Url const& api_base_url, std::string_view client_id, StoredTokens const& tokens);

// Whether a credential is available, without reading any secret: yes for a development
// token, no without an OAuth client id, else whether the item exists. Fails on an invalid
// API address or with "could not inspect Velmox Cloud credential availability without
// reading its secret".
Result<bool> has_stored_credential(platform::SecretStore& store, velmox_core::config::CloudPreferences const& cloud);
Result<bool> has_stored_credential(velmox_core::config::CloudPreferences const& cloud);

// Whether a token expiring at `expires_at` must be refreshed at `now` (both Unix seconds):
// when at most 60 seconds of it are left (an operation must not start with a token
// that dies during it).
bool needs_refresh(std::int64_t expires_at, std::int64_t now);

// The bearer token and account key for one cloud operation. A development token wins.
// An OAuth token about to expire is refreshed and saved under the CredentialLock; a token
// another process refreshed meanwhile is used as it is.
Result<CloudCredential> resolve_credential(platform::SecretStore& store, velmox_core::config::CloudPreferences const& cloud);
Result<CloudCredential> resolve_credential(velmox_core::config::CloudPreferences const& cloud);

// Refreshes the tokens in place at the API's token endpoint. Fails with "Velmox Cloud
// session expired and cannot be refreshed; run `velmox cloud login` again" without a
// refresh token, or "OAuth refresh failed; sign in again: {description}".
Result<> refresh(Url const& api_base_url, std::string_view client_id, StoredTokens& tokens);

// Revokes the stored sign-in at the server (RFC 7009), then removes the item. A failed
// revocation keeps the item: "could not revoke the remote Velmox Cloud session;
// credentials were kept". Nothing configured or nothing stored succeeds.
Result<> logout(platform::SecretStore& store, velmox_core::config::CloudPreferences const& cloud);
Result<> logout(velmox_core::config::CloudPreferences const& cloud);

}
