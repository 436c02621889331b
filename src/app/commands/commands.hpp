#pragma once

#include "app/cli/cli.hpp"
#include "core/display.hpp"
#include "platform/error.hpp"

#include <string>
#include <string_view>
#include <vector>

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

// The lines of `displays` after the main display's height, one per display.
std::vector<std::string> display_lines(std::vector<velmox_core::display::DisplayInfo> const& displays);

// The doctor's display lines: the count, then one line per display.
std::vector<std::string> doctor_display_lines(std::vector<velmox_core::display::DisplayInfo> const& displays);

}
