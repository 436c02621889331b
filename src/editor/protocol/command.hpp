#pragma once

#include "core/json/value.hpp"
#include "editor/protocol/message.hpp"
#include "platform/error.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmox_editor::protocol {

// The 49 actions in the order of the command schemas.
extern std::array<std::string_view, 49> const command_actions;

// Turns one command text posted by the page ({"v":1,"a":action, ...}) into a Message.
// The checks run in a fixed order, each with its own text in the failure's message:
//   "invalid command JSON: {reader's error}"
//   "native command must be a JSON object"
//   "native command is missing an integer protocol version"
//   "native command protocol version {v} does not match 1"
//   "native command is missing a string action"
//   "native command {a} is not declared by the protocol"
//   "native command {a} payload does not match the protocol"
//   "invalid native command: {decoder's error}"
// Nothing is kept between calls; the schema texts are parsed anew. Any thread.
velmox::Result<Message> parse_native_command(std::string_view text);

// Decodes a command object that passed the schema check ("v" removed). Fails with the
// decoder's own text, which `command_error` wraps.
velmox::Result<Message> decode_message(velmox_core::json::Value object);

// The command's position in the schema order (0 "doc" … 48 "cancel"); an undeclared
// name fails with "unknown variant `x`, expected one of `doc`, …".
velmox::Result<std::size_t> message_action_index(std::string_view action);

// "invalid native command: {error}".
std::string command_error(velmox::Error error);

}
