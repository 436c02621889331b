#pragma once

#include <string_view>

namespace velmox::platform {

// Variables this process sets for the libraries it runs itself (how its own web views draw),
// which the programs it starts must not inherit: a browser or a user's script started from here
// draws as it always does. The list of names travels in the environment, so that every module of
// the process, each with its own copy of this code, sees the same one.

// Sets the variable unless the user already did. Before other threads read the environment.
void set_own_variable(char const* name, char const* value);

// Whether a program this process starts keeps the environment entry "NAME=value".
bool passed_to_children(std::string_view entry);

}
