#pragma once

#include "editor/session/s3/signer.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// How a profile's credentials are made, and making them: keys as written, a
// credential_process, role credentials from the single sign-on portal for a token that
// `aws sso login` cached, and roles assumed through STS with other credentials or with a web
// identity token. Failures never carry a key, a session token or a bearer token. Blocking;
// any thread.
namespace velmox_editor::session::s3 {

// A credential_process still running after this long is ended.
inline constexpr std::chrono::seconds credential_process_time_limit { 30 };

// Where a service is asked: an https address without a trailing "/", and the region its
// requests are signed for.
struct ServiceAddress {
    std::string url;
    std::string region;
};

struct CredentialSource;
using CredentialSourcePtr = std::shared_ptr<CredentialSource const>;

struct CredentialSource {
    struct Keys {
        AwsCredentials credentials;
    };
    struct Process {
        std::string command;
    };
    struct SingleSignOn {
        // The profile, for the advice to sign in again.
        std::string profile;
        // The token `aws sso login` cached: none when there is no home to find it in.
        std::filesystem::path token_file;
        std::string account_id;
        std::string role_name;
        ServiceAddress portal;
    };
    struct WebIdentity {
        std::filesystem::path token_file;
        std::string role_arn;
        std::string session_name;
        ServiceAddress sts;
    };
    struct AssumeRole {
        std::string role_arn;
        std::string session_name;
        std::optional<std::string> external_id;
        std::optional<std::string> duration_seconds;
        // Signs the request.
        CredentialSourcePtr source;
        ServiceAddress sts;
    };
    std::variant<Keys, Process, SingleSignOn, WebIdentity, AssumeRole> value;
};

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Makes the credentials: reads the token files and asks the services anew on every call.
// `now` judges a cached single sign-on token.
velmox::Result<AwsCredentials> make_credentials(CredentialSource const& source, WallClock const& now);

}
