#pragma once

#include "editor/session/s3/credential_sources.hpp"
#include "editor/session/s3/signer.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The user's AWS settings as their AWS tools read them: credentials from the environment or
// from the selected profile of the shared config and credentials files (an assumed role,
// single sign-on, a web identity token, a credential_process, or keys as written); the
// region; and a custom endpoint. Instance and container credentials are not looked for: a
// desktop has no instance role, and asking would probe a link-local address on every first
// request.
namespace velmox_editor::session::s3 {

struct AwsConfig {
    // Why there are none, when there are none; a request fails with it.
    velmox::Result<AwsCredentials> credentials = velmox::fail("could not load AWS credentials: none were found");
    // How to make the credentials again, when they come from somewhere that can give new ones
    // (STS, the single sign-on portal, a credential_process); none for keys as written and for
    // settings that cannot work.
    CredentialSourcePtr source;
    std::string region;
    // None: the service's own addresses.
    std::optional<std::string> endpoint_url;
    // Which profile was read ("default" unless AWS_PROFILE names another).
    std::string profile;
};

// Reads an environment variable; empty values count as unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

EnvironmentLookup process_environment();
WallClock system_clock();

// Loads the settings once and makes the first credentials; `home` is where "~/.aws" lies,
// `now` judges a cached single sign-on token. Never fails: what cannot be read or made leaves
// the credentials failing with the reason. Blocks while a credential_process or a service
// answers.
AwsConfig load_aws_config(EnvironmentLookup const& environment, std::filesystem::path const& home, WallClock const& now = system_clock());

}
