/*
 * Hands out the three compiled-in schema texts and parses each on request. The parse functions
 * share one helper that either returns a JSON object or ends the process, so their callers have no
 * error to handle.
 */
#include "editor/protocol/schemas.hpp"

#include "core/json/parse.hpp"
#include "embedded/velmox_protocol_commands.hpp"
#include "embedded/velmox_protocol_definitions.hpp"
#include "embedded/velmox_protocol_events.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

std::string_view protocol_definitions_text() { return velmox_protocol_definitions_text(); }
std::string_view command_schemas_text() { return velmox_protocol_commands_text(); }
std::string_view event_schemas_text() { return velmox_protocol_events_text(); }

static json::Value parse_built_in(std::string_view text, char const* promise)
{
    auto value = json::parse(text);
    // Valid JSON of another kind, such as an array, is refused like a syntax error, since the
    // schemas are looked up by name.
    if (!value || !value->as_object()) {
        std::fprintf(stderr, "%s\n", promise);
        std::abort();
    }
    return std::move(*value);
}

json::Value parse_protocol_definitions()
{
    return parse_built_in(protocol_definitions_text(), "generated protocol definitions are valid JSON");
}

json::Value parse_command_schemas()
{
    return parse_built_in(command_schemas_text(), "generated command schemas are valid JSON");
}

json::Value parse_event_schemas()
{
    return parse_built_in(event_schemas_text(), "generated event schemas are valid JSON");
}

}
