#pragma once

// What every command decoder shares: reading the members of a payload by exact name,
// and the lists that payloads carry. A payload reaches a decoder only after the schema
// check, so these failures matter for input that did not come through it; their texts
// are the JSON reader's and name the member or the expected type.

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "platform/error.hpp"

#include <span>
#include <string>
#include <string_view>
#include <optional>
#include <type_traits>
#include <vector>

namespace velmox_editor::protocol {

// The named members of a buffered object (a command without "v", or a nested record).
// Other names, "a" among them, are skipped unexamined; a name given twice fails with
// "duplicate field `x`". `expecting` names the record in type failures ("struct
// Retention"). The record points into `value`, which must outlive it. Stored texts
// report where a fault stands; buffered commands have no text to point into.
velmox::Result<velmox_core::json::Record> read_payload(velmox_core::json::Value const& value, std::string_view expecting, std::span<std::string_view const> fields,
    velmox_core::json::Positions positions = velmox_core::json::Positions::Omit);

// A list of texts in the given order, repeats and empty texts kept.
velmox::Result<std::vector<std::string>> read_string_list(velmox_core::json::Value const& value);

// A list whose elements are decoded in order; the first failing element fails it all.
template<typename Decode>
auto read_list(velmox_core::json::Value const& value, Decode&& decode, velmox_core::json::Positions positions = velmox_core::json::Positions::Omit)
    -> velmox::Result<std::vector<typename std::invoke_result_t<Decode, velmox_core::json::Value const&>::value_type>>
{
    using Element = typename std::invoke_result_t<Decode, velmox_core::json::Value const&>::value_type;
    auto const* elements = TRY(velmox_core::json::read_array(value, positions));
    std::vector<Element> list;
    list.reserve(elements->size());
    for (auto const& element : *elements) {
        auto decoded = TRY(decode(element));
        list.push_back(std::move(decoded));
    }
    return list;
}

// A list member that may be left out (or be null): the empty list then.
template<typename Decode>
auto read_optional_list(velmox_core::json::Record const& record, std::string_view name, Decode&& decode)
    -> decltype(read_list(std::declval<velmox_core::json::Value const&>(), decode))
{
    auto const* value = record.field(name);
    if (!value || value->is_null())
        return {};
    return read_list(*value, decode, record.positions());
}

// A list member that must be present, each element a record read by
// `decode(element, positions)` with the record's own positions.
template<typename Decode>
auto read_record_list(velmox_core::json::Record const& record, std::string_view name, Decode decode)
    -> velmox::Result<std::vector<typename std::invoke_result_t<Decode, velmox_core::json::Value const&, velmox_core::json::Positions>::value_type>>
{
    auto const* value = TRY(record.required(name));
    auto positions = record.positions();
    return read_list(*value, [decode, positions](velmox_core::json::Value const& element) { return decode(element, positions); }, positions);
}

// A record member that must be present, read by `decode(value, positions)`.
template<typename Decode>
auto read_record(velmox_core::json::Record const& record, std::string_view name, Decode decode)
    -> std::invoke_result_t<Decode, velmox_core::json::Value const&, velmox_core::json::Positions>
{
    auto const* value = TRY(record.required(name));
    return decode(*value, record.positions());
}

// A record member that may be left out (or be null): none then.
template<typename Decode>
auto read_optional_record(velmox_core::json::Record const& record, std::string_view name, Decode decode)
    -> velmox::Result<std::optional<typename std::invoke_result_t<Decode, velmox_core::json::Value const&, velmox_core::json::Positions>::value_type>>
{
    auto const* value = record.field(name);
    if (!value || value->is_null())
        return std::nullopt;
    return TRY(decode(*value, record.positions()));
}

}
