/*
 * Tests the executable, then the arguments, then the location, and falls back to the command line
 * when none picks the agent.
 */
#include "app/application/mode.hpp"

#include "app/agent/bundle.hpp"
#include "app/cli/psn.hpp"

#include <algorithm>

namespace velmox::application {

Mode choose_mode(std::vector<std::string> const& arguments, std::optional<std::filesystem::path> const& executable)
{
    if (!executable)
        return Mode::CommandLine;
    // all_of holds for an empty range, so the size test leaves a start without arguments to the
    // location check.
    if (arguments.size() > 1
        && std::all_of(arguments.begin() + 1, arguments.end(), [](auto const& argument) { return cli::is_psn_argument(argument); }))
        return Mode::Agent;
    if (arguments.size() <= 1 && agent::is_inside_app_bundle(*executable))
        return Mode::Agent;
    return Mode::CommandLine;
}

}
