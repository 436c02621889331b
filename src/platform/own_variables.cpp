/*
 * Keeps a colon-separated list of names in the environment itself: setting a variable adds to it,
 * and filtering a child's entries reads it back.
 */
#include "platform/own_variables.hpp"

#include <cstdlib>
#include <string>

namespace velmox::platform {

// The names this process set, separated by colons.
static constexpr char const* own_list = "VELMOX_OWN_VARIABLES";

void set_own_variable(char const* name, char const* value)
{
    // A name already present, even with an empty value, is neither changed nor listed.
    if (std::getenv(name))
        return;
    ::setenv(name, value, 1);
    char const* const listed = std::getenv(own_list);
    std::string list = listed ? listed : "";
    list.append(list.empty() ? "" : ":").append(name);
    ::setenv(own_list, list.c_str(), 1);
}

bool passed_to_children(std::string_view entry)
{
    auto const name = entry.substr(0, entry.find('='));
    if (name == own_list)
        return false;
    char const* const listed = std::getenv(own_list);
    for (std::string_view rest = listed ? listed : ""; !rest.empty();) {
        auto const end = rest.find(':');
        // Whole names are compared: the list "A:B" is tried as "A", then "B", so "AB" matches
        // neither.
        if (rest.substr(0, end) == name)
            return false;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return true;
}

}
