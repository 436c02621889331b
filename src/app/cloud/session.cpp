/*
 * Carries out sign-in, sign-out and the status report by pairing the oauth layer's stored
 * credential with the cloud section of the preferences. Sign-in and sign-out finish the credential
 * step first and save the preferences last, so an earlier failure leaves the saved preferences as
 * they were. The status is gathered by one function and turned into text by another, which loads
 * nothing.
 */
#include "app/cloud/session.hpp"

#include "app/oauth/credential.hpp"
#include "app/oauth/login.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "core/library/library.hpp"

#include <fmt/core.h>

#ifndef VELMOX_CLOUD_WEB_ORIGIN
#    error "VELMOX_CLOUD_WEB_ORIGIN must name the web origin that presents sign-in"
#endif

namespace velmox::cloud {

using velmox_core::config::Preferences;

// Returns a view into the same characters, so the caller's text must outlive it; "a//" becomes
// "a", and slashes alone become empty.
static std::string_view without_trailing_slashes(std::string_view text)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

Result<> login_command(std::string_view api_base_url, std::string_view sign_in_base_url, std::string_view client_id, std::span<std::string const> scopes)
{
    auto const api = without_trailing_slashes(api_base_url);
    auto const sign_in = without_trailing_slashes(sign_in_base_url);
    // Apart from trailing slashes the match is exact, so a different letter case or an added path
    // is refused.
    if (api != velmox_core::config::production_api_origin() || sign_in != VELMOX_CLOUD_WEB_ORIGIN)
        return fail("stable and beta builds sign in only to Velmox Cloud production");
    TRY(oauth::login(api, sign_in, client_id, scopes));

    auto preferences = TRY(Preferences::load());
    preferences.cloud.api_base_url = api;
    preferences.cloud.development_token.reset();
    preferences.cloud.oauth_client_id = std::string(client_id);
    preferences.cloud.enabled = true;
    return preferences.save();
}

Result<> logout_command()
{
    auto preferences = TRY(Preferences::load());
    // Needs the preferences as loaded; the token and client id are reset only once this has
    // succeeded.
    TRY(oauth::logout(preferences.cloud));
    preferences.cloud.enabled = false;
    preferences.cloud.development_token.reset();
    preferences.cloud.oauth_client_id.reset();
    return preferences.save();
}

static bool is_set(std::optional<std::string> const& value)
{
    return value && !value->empty();
}

Result<CloudStatus> status()
{
    auto const preferences = TRY(Preferences::load());
    auto library = TRY(velmox_core::library::Library::open());
    auto uploads = TRY(library.cloud_uploads());
    auto const& cloud = preferences.cloud;
    std::string state = "disabled";
    // An empty token or client id counts as unset, and the stored credential is looked up only
    // when the cloud is enabled and one of them is set.
    if (cloud.enabled && (is_set(cloud.development_token) || is_set(cloud.oauth_client_id)))
        state = TRY(oauth::has_stored_credential(cloud)) ? "signed in" : "sign-in required";
    return CloudStatus { std::move(state), cloud.api_base_url, std::move(uploads) };
}

std::string write_status(CloudStatus const& status)
{
    auto text = fmt::format("cloud: {}  {}\n", status.state, status.api_base_url);
    if (status.uploads.empty())
        return text + "uploads: empty\n";
    for (auto const& upload : status.uploads) {
        // A status shorter than nine characters is padded; a longer one is not cut.
        text += fmt::format("{}  {:<9}  {}", upload.id, upload.status, upload.public_filename);
        if (upload.remote_url)
            text += "  " + *upload.remote_url;
        text += '\n';
        if (upload.last_error)
            text += fmt::format("  {}\n", *upload.last_error);
    }
    return text;
}

}
