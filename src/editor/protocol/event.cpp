/*
 * Builds the text sent to the page for a named event and refuses arguments that do not fit its
 * declaration. The arguments are read as one list, the list is checked against the event's schema,
 * and that same parsed list, not the caller's text, goes into the envelope.
 */
#include "editor/protocol/event.hpp"

#include "editor/json/json.hpp"
#include "editor/protocol/schemas.hpp"
#include "editor/protocol/validator.hpp"

#include <fmt/format.h>

namespace velmox_editor::protocol {

namespace core_json = velmox_core::json;

velmox::Result<std::string> encode_native_event(std::string_view name, std::string_view arguments)
{
    // Reading the bracketed text as exactly one value is what stops an argument text
    // from closing the list and opening another.
    auto list = json::parse_value(fmt::format("[{}]", arguments));
    if (!list)
        return velmox::fail(fmt::format("event {} has invalid JSON arguments: {}", name, list.error().full()));

    auto definitions = parse_protocol_definitions();
    auto schemas = parse_event_schemas();
    // The schema covers the whole list, so an event without arguments is checked as [].
    auto const* schema = schemas.as_object()->find(name);
    if (!schema)
        return velmox::fail(fmt::format("event {} is not declared by the native protocol", name));
    if (!validate_schema(*list, *schema, definitions))
        return velmox::fail(fmt::format("event {} payload does not match the native protocol", name));

    core_json::Object envelope;
    envelope.insert_or_assign("v", core_json::Value(1u));
    envelope.insert_or_assign("type", core_json::Value(name));
    // Moved only now, after the validator has read it.
    envelope.insert_or_assign("args", std::move(*list));
    return json::value_to_string(core_json::Value(std::move(envelope)));
}

}
