#pragma once

#include "app/cli/cli.hpp"

#include <string>
#include <variant>
#include <vector>

namespace velmox::cli {

// How parsing ends when it gives no Cli: help that was asked for (status 0, text for
// standard output) or a usage error (status 2, message and usage for standard error).
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;

    bool operator==(ParseExit const&) const = default;
};

// Parses the process's raw arguments (program name first) after dropping the
// process-serial-number arguments. Never writes or exits.
std::variant<Cli, ParseExit> parse_arguments(std::vector<std::string> const& arguments);

// As parse_arguments, but on help or a usage error it writes the text and ends the
// process with the status. Main thread only.
Cli parse_command_line(std::vector<std::string> const& arguments);

}
