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

}
