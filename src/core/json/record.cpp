/*
 * Turns JSON values into typed C++ values and words the failures met on the way. Record::read
 * matches an object's members, or an array's elements, to the shape's names once and keeps one
 * pointer per field. The getters then look a name up, settle what absence means and hand the value
 * to the matching read function, which returns its content or a failure that has passed through
 * the position step. A record stores pointers into the value and a view of the shape's name list,
 * so both must outlive it.
 */
#include "core/json/record.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace velmox_core::json {

std::string describe(Value const& value)
{
    switch (value.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return fmt::format("boolean `{}`", *value.as_bool());
    case Kind::Unsigned:
        return fmt::format("integer `{}`", *value.as_unsigned());
    case Kind::Signed:
        return fmt::format("integer `{}`", *value.as_signed());
    case Kind::Float: {
        std::string number;
        write_double(number, *value.as_float());
        return fmt::format("floating point `{}`", number);
    }
    case Kind::String: {
        std::string text = "string ";
        // The writer appends to what the text already holds, so the prefix has to be in place
        // first.
        write_string(text, *value.as_string());
        return text;
    }
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    // Each case above returns, so this is reached just for a kind that has no case.
    return "value";
}

std::string one_of(std::span<std::string_view const> names)
{
    switch (names.size()) {
    case 0:
        return "nothing";
    case 1:
        return fmt::format("`{}`", names[0]);
    case 2:
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
        break;
    }
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

std::string missing_field(std::string_view name)
{
    return fmt::format("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name)
{
    return fmt::format("duplicate field `{}`", name);
}

std::string unknown_field(std::string_view name, std::span<std::string_view const> expected)
{
    // Without this branch one_of would be handed an empty list and the message would end in
    // "expected nothing".
    if (expected.empty())
        return fmt::format("unknown field `{}`, there are no fields", name);
    return fmt::format("unknown field `{}`, expected {}", name, one_of(expected));
}

std::string unknown_variant(std::string_view found, std::span<std::string_view const> expected)
{
    if (expected.empty())
        return fmt::format("unknown variant `{}`, there are no variants", found);
    return fmt::format("unknown variant `{}`, expected {}", found, one_of(expected));
}

std::string invalid_type(Value const& found, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// For a value of the right kind but outside the permitted range: 300 read as u8 gives "invalid
// value: integer `300`, expected u8". A wrong kind goes to invalid_type instead.
std::string invalid_value(Value const& found, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected)
{
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// Takes a bare position rather than a value so that Record::read can point at a member's name,
// while located passes the position of the value itself.
static velmox::Error located_at(std::string message, Position position, Positions positions)
{
    if (positions == Positions::Report && position.known())
        message = at_position(message, position);
    return velmox::Error { std::move(message), {} };
}

velmox::Error located(std::string message, Value const& value, Positions positions)
{
    return located_at(std::move(message), value.position(), positions);
}

velmox::Result<std::string> read_string(Value const& value, std::string_view expected, Positions positions)
{
    if (auto const* text = value.as_string())
        return *text;
    return std::unexpected(located(invalid_type(value, expected), value, positions));
}

velmox::Result<bool> read_bool(Value const& value, Positions positions)
{
    if (auto const* flag = value.as_bool())
        return *flag;
    return std::unexpected(located(invalid_type(value, "a boolean"), value, positions));
}

// The pointer leads into the value and is valid no longer than the value is.
velmox::Result<Array const*> read_array(Value const& value, Positions positions)
{
    if (auto const* array = value.as_array())
        return array;
    return std::unexpected(located(invalid_type(value, "a sequence"), value, positions));
}

velmox::Result<double> read_f64(Value const& value, Positions positions)
{
    if (auto number = value.to_double())
        return *number;
    return std::unexpected(located(invalid_type(value, "f64"), value, positions));
}

velmox::Result<std::uint64_t> read_integer_in(Value const& value, std::uint64_t max, std::string_view expected, Positions positions)
{
    if (auto const* number = value.as_unsigned(); number && *number <= max)
        return *number;
    // An integer that gets here has the right kind but does not fit. With a max of 255, both 300
    // and -1 end up here, while 30.0 or a string falls through to the type failure.
    if (value.as_unsigned() || value.as_signed())
        return std::unexpected(located(invalid_value(value, expected), value, positions));
    return std::unexpected(located(invalid_type(value, expected), value, positions));
}

velmox::Result<std::int64_t> read_integer_in(Value const& value, std::int64_t min, std::int64_t max, std::string_view expected, Positions positions)
{
    if (auto const* number = value.as_signed(); number && *number >= min && *number <= max)
        return *number;
    // The comparison is made unsigned, before the cast: casting 18446744073709551615 first would
    // turn it into -1 and let it pass. This needs a max of zero or more, and min is not checked
    // here, so it must not be above zero; the limits read_integer passes meet both.
    if (auto const* number = value.as_unsigned(); number && *number <= static_cast<std::uint64_t>(max))
        return static_cast<std::int64_t>(*number);
    if (value.as_unsigned() || value.as_signed())
        return std::unexpected(located(invalid_value(value, expected), value, positions));
    return std::unexpected(located(invalid_type(value, expected), value, positions));
}

velmox::Result<Record> Record::read(Value const& value, RecordShape const& shape)
{
    Record record;
    record.m_fields = shape.fields;
    // A null pointer marks a field as absent. A field written as null gets a pointer to its null
    // value, so the two stay distinct.
    record.m_values.assign(shape.fields.size(), nullptr);
    record.m_whole = &value;
    record.m_positions = shape.positions;

    // An array the shape does not accept skips this block and fails below as an invalid type.
    if (auto const* array = value.as_array(); array && shape.array_form == ArrayForm::Accept) {
        // Checked before the loop so that one index is valid for both lists. Two elements for
        // three fields of "struct Request" give "invalid length 2, expected struct Request with 3
        // elements".
        if (array->size() != shape.fields.size()) {
            auto expectation = fmt::format("{} with {} elements", shape.expecting, shape.fields.size());
            return std::unexpected(located(invalid_length(array->size(), expectation), value, shape.positions));
        }
        for (std::size_t i = 0; i < array->size(); ++i)
            record.m_values[i] = &(*array)[i];
        return record;
    }
    auto const* object = value.as_object();
    if (!object)
        return std::unexpected(located(invalid_type(value, shape.expecting), value, shape.positions));
    for (auto const& member : *object) {
        auto index = record.index_of(member.name);
        if (index == shape.fields.size()) {
            if (shape.unknown_fields == UnknownFields::Refuse)
                return std::unexpected(located_at(unknown_field(member.name, shape.fields), member.name_position, shape.positions));
            // Skipped names are not recorded, so an unknown name may repeat without failing.
            continue;
        }
        // A filled slot means the name was seen before, even if its value was null:
        // {"fps":null,"fps":30} is refused at the second name. Fields still absent after the loop
        // are not failures here; required reports them when they are asked for.
        if (record.m_values[index])
            return std::unexpected(located_at(duplicate_field(member.name), member.name_position, shape.positions));
        record.m_values[index] = &member.value;
    }
    return record;
}

// Returns the number of fields when nothing matches, which callers must test before using the
// result as an index.
std::size_t Record::index_of(std::string_view name) const
{
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i] == name)
            return i;
    }
    return m_fields.size();
}

Value const* Record::field(std::string_view name) const
{
    auto index = index_of(name);
    // A name outside the shape is a mistake of the caller, not of the text.
    if (index == m_fields.size())
        std::abort();
    return m_values[index];
}

Value const* Record::present(std::string_view name) const
{
    auto const* value = field(name);
    if (!value || value->is_null())
        return nullptr;
    return value;
}

// A null value counts as given here, so a getter such as string then fails with "invalid type:
// null, expected a string" rather than a missing field.
velmox::Result<Value const*> Record::required(std::string_view name) const
{
    if (auto const* value = field(name))
        return value;
    // An absent field has no position of its own, so the failure points at the whole record.
    return std::unexpected(located(missing_field(name), *m_whole, m_positions));
}

velmox::Result<std::string> Record::string(std::string_view name, std::string_view expected) const
{
    auto const* value = TRY(required(name));
    return read_string(*value, expected, m_positions);
}

// Absence and null give an empty optional, but a value of another kind still fails.
velmox::Result<std::optional<std::string>> Record::optional_string(std::string_view name, std::string_view expected) const
{
    auto const* value = present(name);
    if (!value)
        return std::optional<std::string>();
    return TRY(read_string(*value, expected, m_positions));
}

velmox::Result<bool> Record::boolean(std::string_view name) const
{
    auto const* value = TRY(required(name));
    return read_bool(*value, m_positions);
}

velmox::Result<std::optional<bool>> Record::optional_boolean(std::string_view name) const
{
    auto const* value = present(name);
    if (!value)
        return std::optional<bool>();
    return TRY(read_bool(*value, m_positions));
}

velmox::Result<Array const*> Record::array(std::string_view name) const
{
    auto const* value = TRY(required(name));
    return read_array(*value, m_positions);
}

// Success can carry a null pointer, so callers must test the pointer as well as the result. An
// empty array gives a pointer that is not null.
velmox::Result<Array const*> Record::optional_array(std::string_view name) const
{
    auto const* value = present(name);
    if (!value)
        return nullptr;
    return read_array(*value, m_positions);
}

velmox::Result<double> Record::f64(std::string_view name) const
{
    auto const* value = TRY(required(name));
    return read_f64(*value, m_positions);
}

velmox::Result<std::optional<double>> Record::optional_f64(std::string_view name) const
{
    auto const* value = present(name);
    if (!value)
        return std::optional<double>();
    return TRY(read_f64(*value, m_positions));
}

}
