#pragma once

#include <string_view>

namespace velmox::agent {

// What a menu item or hot key asks the agent for.
enum class AgentAction {
    Capture,
    Record,
    Gallery,
    Settings,
    PermissionSettings,
    Quit,
};

// The action's name as log lines and messages write it ("Capture", "PermissionSettings").
std::string_view action_name(AgentAction action);

}
