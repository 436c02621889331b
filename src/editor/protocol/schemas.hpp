#pragma once

#include "core/json/value.hpp"

#include <string_view>

// The three schema texts of the editor protocol, compiled in from protocol/ at the
// repository root. The editor page imports the very same files, so the two sides
// cannot drift apart.
namespace velmox_editor::protocol {

// Definition name to schema node: the named types that commands and events refer to.
std::string_view protocol_definitions_text();
// Command name to schema node, in the order that `Message` follows.
std::string_view command_schemas_text();
// Event name to schema node; each node is a tuple of the event's arguments.
std::string_view event_schemas_text();

// The texts parsed afresh. They are part of the build and always parse; a text that
// does not would be a build defect, and the process stops with a message naming it.
velmox_core::json::Value parse_protocol_definitions();
velmox_core::json::Value parse_command_schemas();
velmox_core::json::Value parse_event_schemas();

}
