/*
 * Holds the reading rules that command payloads share: read_payload skips unknown names and
 * refuses the array form, while read_string_list builds on read_list.
 */
#include "editor/protocol/payload.hpp"

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

velmox::Result<json::Record> read_payload(json::Value const& value, std::string_view expecting, std::span<std::string_view const> fields, json::Positions positions)
{
    return json::Record::read(value,
        json::RecordShape {
            .expecting = expecting,
            .fields = fields,
            .unknown_fields = json::UnknownFields::Skip,
            .array_form = json::ArrayForm::Refuse,
            .positions = positions,
        });
}

velmox::Result<std::vector<std::string>> read_string_list(json::Value const& value)
{
    // The lambda supplies the extra arguments of read_string, since read_list passes its decoder
    // only the element.
    return read_list(value, [](json::Value const& element) { return json::read_string(element, "a string", json::Positions::Omit); });
}

}
