#pragma once

#include "platform/error.hpp"

#include <span>
#include <string>
#include <string_view>

// Browser sign-in to the cloud service. Blocking, on the command's main thread.
namespace velmox::oauth {

// The variable that asks for the authorization address to be handed to the parent process
// ("VELMOX_OAUTH_URL={url}" on standard output) instead of opening the browser. Set to
// any value, the empty text included.
inline constexpr char const* embedded_browser_variable = "VELMOX_OAUTH_EMBEDDED_BROWSER";

// Signs in with the authorization-code flow and PKCE, receiving the browser's redirect on
// a loopback listener, and saves the tokens in the keyring, replacing an earlier sign-in
// of the same API origin and client. Every input is checked before the listener opens.
// Writes the hand-over line, or the browser message and the address, to standard output;
// nothing else. Fails with the service address's error, "OAuth client ID is invalid",
// "OAuth scope is invalid", the listener's and the callback's errors, "could not hand
// authorization to Velmox", "could not open the default browser" (the system error as
// cause), "could not open the default browser; open the printed URL manually", "OAuth
// token exchange failed: {description}" or the keyring's error; a failure leaves the
// stored credential as it was.
Result<> login(std::string_view api_base_url, std::string_view sign_in_base_url, std::string_view client_id, std::span<std::string const> scopes);

}
