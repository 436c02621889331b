/*
 * Keeps a cloud sign-in in the keyring and turns it into the bearer token for one operation.
 * Resolution prefers a development token; otherwise it reads the stored tokens, checks their
 * expiry and, when too little time is left, refreshes and saves them under the file lock. Sign-out
 * takes the same lock, revokes at the server and then removes the item. The lock is not taken by
 * the read, save and refresh functions themselves, so a caller that changes the item must already
 * hold it.
 */
#include "app/oauth/credential.hpp"

#include "app/oauth/oauth_client.hpp"
#include "core/config/directories.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secret_store.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

namespace velmox::oauth {

namespace http = velmox::platform::http;
using velmox_core::config::CloudPreferences;

// Part of the key of each stored item. With another value, sign-ins already in a keyring would no
// longer be found.
static constexpr std::string_view keyring_service = "app.velmox.cloud.oauth";
// Keyring managers show the label; libsecret requires one.
static constexpr std::string_view keyring_label = "Velmox Cloud sign-in";

// Read, save, existence check and removal all build their key here, so they address the same item.
// The account part comes from the API address and client id, which is what separates sign-ins to
// different services or clients.
static platform::SecretKey secret_key(Url const& api_base_url, std::string_view client_id)
{
    return { std::string(keyring_service), std::string(keyring_service), keychain_account(api_base_url, client_id) };
}

static std::string system_error_text(int error)
{
    return std::strerror(error);
}

// Wall-clock time, not a steady clock, because the expiry it is compared with is stored and read
// again by later processes.
static std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The lock belongs to the open file, and each call opens the file anew. A second call while this
// process still holds the lock therefore waits too, and on the same thread it would wait forever.
Result<CredentialLock> CredentialLock::acquire()
{
    auto const directory = TRY(velmox_core::config::create_app_support_dir());
    auto const path = directory / "cloud-credential.lock";
    // Close-on-exec matters here: a child process that inherited the descriptor would keep the
    // lock held after this process had closed its own. The file is created on first use and its
    // content is never read or written.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("could not open {}", path.string()), Error { system_error_text(errno), {} });
    // Ownership passes to the object before the lock is taken, so the failure return below also
    // closes the descriptor.
    CredentialLock lock(fd);
    int result;
    // A signal can interrupt the blocking wait without the lock having been obtained; only that
    // case is tried again.
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return fail(fmt::format("could not lock {}", path.string()), Error { system_error_text(errno), {} });
    return lock;
}

CredentialLock::~CredentialLock()
{
    // Closing the descriptor releases the lock.
    if (m_fd >= 0)
        ::close(m_fd);
}

// Leaves -1 in the source, so its destructor skips the close. Otherwise returning the lock from
// acquire would close the descriptor and release the lock at once.
CredentialLock::CredentialLock(CredentialLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

Result<std::optional<StoredTokens>> read_stored_tokens(platform::SecretStore& store, Url const& api_base_url, std::string_view client_id)
{
    auto secret = store.read(secret_key(api_base_url, client_id));
    if (!secret)
        return fail("could not read Velmox Cloud credentials from the keyring", std::move(secret).error());
    // Two levels: the outer result says whether the keyring could be read, the inner optional
    // whether it had an item. A missing item is a success without a value.
    if (!*secret)
        return std::optional<StoredTokens>();
    auto tokens = read_stored_tokens_json(**secret);
    if (!tokens)
        return fail("Velmox Cloud credentials in the keyring are invalid; sign in again", std::move(tokens).error());
    // The item repeats the issuer and client it was issued for. Comparing them with the
    // configuration keeps a token from being sent to a service it does not belong to, even if the
    // item was found under the expected key.
    if (tokens->issuer != issuer(api_base_url) || tokens->client_id != client_id)
        return fail("Velmox Cloud keyring credential does not match the configured service");
    return std::optional<StoredTokens>(std::move(*tokens));
}

Result<std::optional<StoredTokens>> read_stored_tokens(Url const& api_base_url, std::string_view client_id)
{
    return read_stored_tokens(*platform::system_secret_store(), api_base_url, client_id);
}

Result<> save_stored_tokens(platform::SecretStore& store, Url const& api_base_url, std::string_view client_id, StoredTokens const& tokens)
{
    auto saved = store.store(secret_key(api_base_url, client_id), keyring_label, write_stored_tokens(tokens));
    if (!saved)
        return fail("could not save Velmox Cloud credentials to the keyring", std::move(saved).error());
    return {};
}

Result<> save_stored_tokens(Url const& api_base_url, std::string_view client_id, StoredTokens const& tokens)
{
    return save_stored_tokens(*platform::system_secret_store(), api_base_url, client_id, tokens);
}

// The development token is looked at first, so with one set neither the API address nor the
// keyring is consulted, and an invalid address does not fail the call.
Result<bool> has_stored_credential(platform::SecretStore& store, CloudPreferences const& cloud)
{
    if (cloud.development_token)
        return true;
    if (!cloud.oauth_client_id)
        return false;
    auto const api_base_url = TRY(validate_service_url(cloud.api_base_url));
    auto exists = store.exists(secret_key(api_base_url, *cloud.oauth_client_id));
    if (!exists)
        return fail("could not inspect Velmox Cloud credential availability without reading its secret", std::move(exists).error());
    return *exists;
}

Result<bool> has_stored_credential(CloudPreferences const& cloud)
{
    return has_stored_credential(*platform::system_secret_store(), cloud);
}

// With an expiry of 1000, a time of 939 gives 999 and the token is still used; 940 gives 1000 and
// it is refreshed.
bool needs_refresh(std::int64_t expires_at, std::int64_t now)
{
    // Adding 60 to a larger value would overflow a signed integer, which is undefined behaviour.
    // Such a time counts as expired.
    if (now > std::numeric_limits<std::int64_t>::max() - 60)
        return true;
    return now + 60 >= expires_at;
}

static Result<StoredTokens> signed_in_tokens(platform::SecretStore& store, Url const& api_base_url, std::string_view client_id)
{
    auto tokens = TRY(read_stored_tokens(store, api_base_url, client_id));
    if (!tokens)
        return fail("Velmox Cloud is not signed in; run `velmox cloud login --client-id <CLIENT_ID>`");
    return std::move(*tokens);
}

// The credential id is left alone by a refresh, so the account key stays the same while the access
// token changes.
static CloudCredential oauth_credential(StoredTokens const& tokens)
{
    return { tokens.access_token, "oauth:" + tokens.credential_id };
}

Result<CloudCredential> resolve_credential(platform::SecretStore& store, CloudPreferences const& cloud)
{
    // The account key holds a digest, so it differs from token to token without containing the
    // token itself.
    if (cloud.development_token)
        return CloudCredential { *cloud.development_token, "development:" + sha256_hex(*cloud.development_token) };
    if (!cloud.oauth_client_id)
        return fail("Velmox Cloud OAuth client ID is missing");
    auto const& client_id = *cloud.oauth_client_id;
    auto const api_base_url = TRY(validate_service_url(cloud.api_base_url));
    auto tokens = TRY(signed_in_tokens(store, api_base_url, client_id));
    // The usual path ends here without touching the lock. A token stored without an expiry is used
    // as it is and never refreshed ahead of time.
    if (!tokens.expires_at || !needs_refresh(*tokens.expires_at, unix_now()))
        return oauth_credential(tokens);

    // Held until the function returns, so the second read, the refresh and the save form one step
    // for other holders of the lock.
    auto const lock = TRY(CredentialLock::acquire());
    // Another process may have refreshed while this one waited; its new refresh token
    // replaced the one read above, which the server no longer accepts.
    tokens = TRY(signed_in_tokens(store, api_base_url, client_id));
    if (!tokens.expires_at || !needs_refresh(*tokens.expires_at, unix_now()))
        return oauth_credential(tokens);
    // Works on the local copy. If it fails, the function returns before the save and the keyring
    // item stays unchanged.
    TRY(refresh(api_base_url, client_id, tokens));
    TRY(save_stored_tokens(store, api_base_url, client_id, tokens));
    return oauth_credential(tokens);
}

Result<CloudCredential> resolve_credential(CloudPreferences const& cloud)
{
    return resolve_credential(*platform::system_secret_store(), cloud);
}

Result<> refresh(Url const& api_base_url, std::string_view client_id, StoredTokens& tokens)
{
    if (!tokens.refresh_token)
        return fail("Velmox Cloud session expired and cannot be refreshed; run `velmox cloud login` again");
    // The API address fills the sign-in address too, because a refresh uses only the token
    // endpoint. No redirect address is involved in this grant.
    auto const client = TRY(oauth_client(api_base_url, api_base_url, std::string(client_id), std::nullopt));
    auto agent = TRY(http_agent());
    auto answer = request_token(agent, client, { { "grant_type", "refresh_token" }, { "refresh_token", *tokens.refresh_token } });
    if (!answer)
        return fail(fmt::format("OAuth refresh failed; sign in again: {}", answer.error().message));
    // The tokens are changed only from here on, after the request succeeded, so a failed refresh
    // leaves the caller's copy intact.
    tokens.access_token = std::move(answer->access_token);
    // A server may answer without a new refresh token; the current one then remains in use.
    if (answer->refresh_token)
        tokens.refresh_token = std::move(answer->refresh_token);
    tokens.expires_at = expiry_time(answer->expires_in, unix_now());
    return {};
}

static Result<> revoke(Url const& api_base_url, std::string_view client_id, StoredTokens const& tokens)
{
    auto const endpoint = TRY(join_absolute_path(api_base_url, "/oauth/revoke"));
    auto agent = TRY(http_agent());
    // The refresh token is preferred, since it is the one that could obtain further access tokens.
    // The pair holds references, so the secret is not copied here.
    auto const& [token, hint] = tokens.refresh_token
        ? std::pair<std::string const&, std::string_view>(*tokens.refresh_token, "refresh_token")
        : std::pair<std::string const&, std::string_view>(tokens.access_token, "access_token");
    http::Request request;
    request.method = http::Method::Post;
    request.url = url_text(endpoint);
    request.headers = { { "Content-Type", "application/x-www-form-urlencoded" } };
    request.body = fmt::format("client_id={}&token={}&token_type_hint={}", http::form_encode(client_id), http::form_encode(token), hint);
    auto answer = agent.send(request);
    if (!answer)
        return fail("could not contact the OAuth revocation endpoint", std::move(answer).error());
    if (answer->status != 200)
        return fail(fmt::format("OAuth revocation returned HTTP {} {}", answer->status, reason_phrase(answer->status)));
    return {};
}

Result<> logout(platform::SecretStore& store, CloudPreferences const& cloud)
{
    if (!cloud.oauth_client_id)
        return {};
    auto const& client_id = *cloud.oauth_client_id;
    auto const api_base_url = TRY(validate_service_url(cloud.api_base_url));
    // Taken before the read, so that a refresh elsewhere cannot replace the tokens between reading
    // and revoking them, or save an item again after the removal.
    auto const lock = TRY(CredentialLock::acquire());
    auto const tokens = TRY(read_stored_tokens(store, api_base_url, client_id));
    if (tokens) {
        // Revocation comes first because it needs the stored token; once the item was gone, a
        // failed attempt could not be repeated.
        auto revoked = revoke(api_base_url, client_id, *tokens);
        if (!revoked)
            return fail("could not revoke the remote Velmox Cloud session; credentials were kept", std::move(revoked).error());
    }
    auto removed = store.remove(secret_key(api_base_url, client_id));
    if (!removed)
        return fail("could not remove Velmox Cloud credentials from the keyring", std::move(removed).error());
    return {};
}

Result<> logout(CloudPreferences const& cloud)
{
    return logout(*platform::system_secret_store(), cloud);
}

}
