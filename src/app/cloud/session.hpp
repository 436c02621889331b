#pragma once

#include "core/library/cloud_upload.hpp"
#include "platform/error.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command line's sign-in, sign-out and status of the cloud service. Each loads the
// preferences afresh. Blocking, on the command's main thread.
namespace velmox::cloud {

// Signs in to production (trailing "/" of either address ignored) and, once the credential
// is saved, switches the cloud on with this client. Fails with "stable and beta builds
// sign in only to Velmox Cloud production" before anything else for other addresses, as
// the sign-in fails (the preferences unchanged), or as the preferences fail to load or save.
Result<> login_command(std::string_view api_base_url, std::string_view sign_in_base_url, std::string_view client_id, std::span<std::string const> scopes);

// Revokes and removes the stored sign-in, then switches the cloud off and forgets the
// credential methods; the API address, captures and uploads stay. A failed revocation
// changes nothing. Serves both `logout` and `disable`.
Result<> logout_command();

struct CloudStatus {
    std::string state; // "signed in", "sign-in required" or "disabled"
    std::string api_base_url;
    std::vector<velmox_core::library::domain::CloudUpload> uploads; // newest first
};

// Fails as the preferences, the library or the keyring fail.
Result<CloudStatus> status();

// "cloud: {state}  {address}", then "uploads: empty" or a line per upload (and one more
// with its last error), each ending in a line break.
std::string write_status(CloudStatus const& status);

}
