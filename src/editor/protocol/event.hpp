#pragma once

#include "platform/error.hpp"

#include <string>
#include <string_view>

namespace velmox_editor::protocol {

// Wraps an event's arguments into the envelope the page receives:
// {"args":[...],"type":name,"v":1}, compact, with every object's members in ascending
// byte order and numbers in the protocol's form (1.50 arrives as 1.5).
// `arguments` is the arguments' JSON texts separated by commas, without brackets.
// Fails, with nothing to send, with:
//   "event {name} has invalid JSON arguments: {reader's error}"
//   "event {name} is not declared by the native protocol"
//   "event {name} payload does not match the native protocol"
// Nothing is kept between calls. Any thread.
velmox::Result<std::string> encode_native_event(std::string_view name, std::string_view arguments);

}
