#pragma once

#include "editor/session/s3/signer.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The user's AWS settings as their AWS tools read them: credentials from the environment,
// the shared credentials and config files, or the profile's credential_process; the region;
// and a custom endpoint. Instance and container credentials are not looked for: a desktop
// has no instance role, and asking would probe a link-local address on every first request.
namespace velmox_editor::session::s3 {

// A credential_process still running after this long is ended.
inline constexpr std::chrono::seconds credential_process_time_limit { 30 };

struct AwsConfig {
    // Why there are none, when there are none; a request fails with it.
    velmox::Result<AwsCredentials> credentials = velmox::fail("could not load AWS credentials: none were found");
    std::string region;
    // None: the service's own addresses.
    std::optional<std::string> endpoint_url;
    // Which profile was read ("default" unless AWS_PROFILE names another).
    std::string profile;
};

// Reads an environment variable; empty values count as unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

EnvironmentLookup process_environment();

// Loads the settings once; `home` is where "~/.aws" lies. Never fails: what cannot be read
// leaves the credentials failing with the reason. Blocks while a credential_process runs.
AwsConfig load_aws_config(EnvironmentLookup const& environment, std::filesystem::path const& home);

}
