#pragma once

#include "app/oauth/credential.hpp"
#include "core/config/preferences.hpp"
#include "core/config/url.hpp"
#include "platform/error.hpp"
#include "platform/http/http_client.hpp"

#include <string>
#include <string_view>

// The request context of one cloud operation and what derives from it. Each operation
// builds a fresh context from the current preferences, uses it on one thread and drops it
// with its connections and token. Blocking, on the caller's thread.
namespace velmox::cloud {

using velmox_core::config::Url;

struct CloudContext {
    Url base_url; // the production API origin
    oauth::CloudCredential credential;
    platform::http::Agent agent;
};

// Checks that the cloud is switched on and has a credential method, resolves the
// credential (which may refresh and save it), and accepts only the production API origin
// without a development token. Fails with "Velmox Cloud is not configured; run `velmox
// cloud login` or the local development `cloud configure` command", the credential's
// error unchanged, or "Velmox Cloud production sign-in is required for this build".
Result<CloudContext> cloud_context(velmox_core::config::CloudPreferences const& cloud);

// The same, with the keyring to use.
Result<CloudContext> cloud_context(platform::SecretStore& store, velmox_core::config::CloudPreferences const& cloud);

// The context of the saved preferences' cloud section; fails as they fail to load too.
Result<CloudContext> cloud_context_from_preferences();

// Whether these preferences name a cloud to sign in to: enabled, with a development token
// or an OAuth client. `cloud_context` fails at once for any other.
bool is_configured(velmox_core::config::CloudPreferences const& cloud);

// A service path ("/v1/…", also one the service returned) as an absolute address inside
// the API origin. Fails with "cloud service returned an invalid relative path" (empty,
// not starting with "/", or starting with "//"), "cloud service returned a cross-origin
// path", or the URL parser's error.
Result<Url> resolve_path(CloudContext const& context, std::string_view path);

// "https://" and the host, with ":" and the port only when it is not 443.
std::string api_origin(CloudContext const& context);

// The SHA-256 hex of the API origin, a NUL and the credential's account key: which
// service and which sign-in an upload allocation belongs to, without holding a token.
std::string allocation_scope(CloudContext const& context);

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Whether a stored (or development) credential is available, from the saved preferences;
// reads no secret. Fails as the preferences fail to load or as the keyring fails.
Result<bool> credential_available();

}
