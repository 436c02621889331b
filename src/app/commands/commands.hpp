#pragma once

#include "app/cli/cli.hpp"
#include "platform/error.hpp"

#include <string_view>

// The subcommands that produce their own output: the diagnostics and `shot`. Main thread.
namespace velmox::application {

// Prints the line on standard output and logs it at info level, so a diagnosis started
// without a terminal still reaches the log file.
void say(std::string_view line);

Result<> permission_command(cli::Permission const& options);
Result<> displays_command();
// Always succeeds.
Result<> doctor_command();
Result<> shot_command(cli::Shot const& shot);
// `cloud features`: the account's feature document as compact JSON on one line.
Result<> cloud_features_command();
// `cloud share-settings`: reads, or with --set replaces, the account's share domains and
// prints them as one compact JSON line.
Result<> cloud_share_settings_command(cli::Cloud::ShareSettings const& options);

}
