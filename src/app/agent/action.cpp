/*
 * Maps an agent action to a fixed name, returned as a view of a string literal that outlives any
 * caller.
 */
#include "app/agent/action.hpp"

namespace velmox::agent {

std::string_view action_name(AgentAction action)
{
    switch (action) {
    case AgentAction::Capture:
        return "Capture";
    case AgentAction::Record:
        return "Record";
    case AgentAction::Gallery:
        return "Gallery";
    case AgentAction::Settings:
        return "Settings";
    case AgentAction::PermissionSettings:
        return "PermissionSettings";
    case AgentAction::Quit:
        return "Quit";
    }
    // Reached only by a value that matches no enumerator.
    return "Quit";
}

}
