#pragma once

#include "editor/protocol/message.hpp"

#include <type_traits>
#include <variant>

namespace velmox_editor::session::commands {

// Runs the handler's overload for the message's command and says whether it handled it: an
// overload returning nothing always does, one returning bool says so itself (a catch-all for
// the commands of other handlers returns false).
template<typename Handler>
bool visit_command(Handler& handler, protocol::Message const& message)
{
    return std::visit(
        [&]<typename Command>(Command const& command) {
            if constexpr (std::is_void_v<decltype(handler(command))>) {
                handler(command);
                return true;
            } else {
                return handler(command);
            }
        },
        message.value);
}

}
