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
// Files the image in the library and opens the editor on it.
Result<> annotate_command(cli::Annotate const& annotate);
// `cloud features`: the account's feature document as compact JSON on one line.
Result<> cloud_features_command();
// `cloud share-settings`: reads, or with --set replaces, the account's share domains and
// prints them as one compact JSON line.
Result<> cloud_share_settings_command(cli::Cloud::ShareSettings const& options);
// `cloud login`: signs in through the browser (or the parent's window) and turns sharing on.
Result<> cloud_login_command(cli::Cloud::Login const& options);
// `cloud logout` and `cloud disable`: sign out; they differ only in what they print.
Result<> cloud_logout_command();
Result<> cloud_disable_command();
// `cloud status`: the sign-in state and the uploads, newest first.
Result<> cloud_status_command();

}
