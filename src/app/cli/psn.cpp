#include "app/cli/psn.hpp"

#include <algorithm>

namespace velmox::cli {

bool is_psn_argument(std::string_view argument)
{
    // The prefix is ASCII, so reading the rest lossily as UTF-8 cannot change the answer.
    return argument.starts_with("-psn_");
}

std::vector<std::string> strip_psn_arguments(std::vector<std::string> arguments)
{
    if (arguments.empty())
        return arguments;
    auto first = arguments.begin() + 1;
    arguments.erase(std::remove_if(first, arguments.end(), [](auto const& argument) { return is_psn_argument(argument); }),
        arguments.end());
    return arguments;
}

}
