/*
 * Builds JavaScript text from a native event: the encoded envelope goes in unquoted as the detail
 * expression, and an encoding failure becomes a console call instead.
 */
#include "editor/bridge/event_script.hpp"

#include "editor/json/json.hpp"
#include "editor/protocol/event.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace velmox_editor::bridge {

std::string native_event_script(std::string_view name, std::string_view arguments)
{
    auto envelope = protocol::encode_native_event(name, arguments);
    if (envelope)
        return fmt::format("document.querySelector('.velmoxEditor')?.dispatchEvent(new CustomEvent('velmox:native', {{ detail: {} }}));", *envelope);
    auto message = envelope.error().full();
    velmox::log::error("velmox_editor::bridge", "refusing to emit an invalid native event: {}", message);
    // The message may contain quotes or line breaks, so it is written as an escaped string literal
    // before it enters the script.
    std::string literal;
    json::write_string(literal, message);
    return fmt::format("console.error({});", literal);
}

}
