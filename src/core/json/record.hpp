#pragma once

#include "core/json/value.hpp"
#include "platform/error.hpp"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::json {

// Whether failures about a value end with " at line L column C" (when the value was
// read from text). Values taken apart after buffering report without positions.
enum class Positions {
    Report,
    Omit,
};

// --- Failure texts, for decoders that check a rule of their own ---------------------

// How a found value is named in messages: "null", "boolean `true`", "integer `5`",
// "integer `-5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(Value const& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "nothing" for none.
std::string one_of(std::span<std::string_view const> names);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<std::string_view const> expected);
std::string unknown_variant(std::string_view found, std::span<std::string_view const> expected);
std::string invalid_type(Value const& found, std::string_view expected);
std::string invalid_value(Value const& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// The message, with the value's position appended when it has one and positions are reported.
velmox::Error located(std::string message, Value const& value, Positions positions = Positions::Report);

// --- Reading single values -------------------------------------------------------------

// A string; anything else fails as "invalid type: …, expected {expected}".
velmox::Result<std::string> read_string(Value const& value, std::string_view expected = "a string", Positions positions = Positions::Report);
velmox::Result<bool> read_bool(Value const& value, Positions positions = Positions::Report);
// An array; anything else fails as "invalid type: …, expected a sequence".
velmox::Result<Array const*> read_array(Value const& value, Positions positions = Positions::Report);
// Any number; integers become the nearest double.
velmox::Result<double> read_f64(Value const& value, Positions positions = Positions::Report);
// An integer of either kind that fits T; a float fails as an invalid type (30.0 is not
// an integer), an integer out of T's range as "invalid value: integer `N`, expected u32".
velmox::Result<std::uint64_t> read_integer_in(Value const& value, std::uint64_t max, std::string_view expected, Positions positions);
velmox::Result<std::int64_t> read_integer_in(Value const& value, std::int64_t min, std::int64_t max, std::string_view expected, Positions positions);

template<std::integral T>
constexpr std::string_view integer_name()
{
    if constexpr (std::is_signed_v<T>)
        return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    else
        return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
}

template<std::integral T>
    requires(!std::same_as<T, bool>)
velmox::Result<T> read_integer(Value const& value, Positions positions = Positions::Report, std::string_view expected = integer_name<T>())
{
    if constexpr (std::is_signed_v<T>) {
        auto number = TRY(read_integer_in(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected, positions));
        return static_cast<T>(number);
    } else {
        auto number = TRY(read_integer_in(value, std::numeric_limits<T>::max(), expected, positions));
        return static_cast<T>(number);
    }
}

// One written form of an enumeration.
template<typename E>
struct Variant {
    std::string_view name;
    E value;
};

// A string equal to one of the forms; another string fails with "unknown variant `x`,
// expected `a` or `b`", another kind of value as an invalid type of "variant identifier".
template<typename E>
velmox::Result<E> read_variant(Value const& value, std::span<Variant<E> const> variants, Positions positions = Positions::Report)
{
    auto const* text = value.as_string();
    if (!text)
        return std::unexpected(located(invalid_type(value, "variant identifier"), value, positions));
    std::vector<std::string_view> names;
    for (auto const& variant : variants) {
        if (variant.name == *text)
            return variant.value;
        names.push_back(variant.name);
    }
    return std::unexpected(located(unknown_variant(*text, names), value, positions));
}

// --- Reading records ----------------------------------------------------------------------

enum class UnknownFields {
    Skip,   // members of other names are ignored whatever they hold
    Refuse, // "unknown field `x`, expected …"
};

enum class ArrayForm {
    Refuse,
    Accept, // an array holding the fields' values by position, exactly one per field
};

struct RecordShape {
    // What the record is called in type and length failures, e.g. "struct UpdateState".
    std::string_view expecting;
    // The fields in declared order; the array form follows this order.
    std::span<std::string_view const> fields;
    UnknownFields unknown_fields = UnknownFields::Skip;
    ArrayForm array_form = ArrayForm::Refuse;
    Positions positions = Positions::Report;
};

// One record read from an object (or, where the shape accepts it, an array), with its
// fields matched by exact name. Refuses a field given twice ("duplicate field `x`"),
// unknown fields when the shape says so, and other values as invalid types of the
// shape's name. Read the text with Duplicates::Keep so that repeats reach the record.
//
// The getters take a field name listed in the shape. A required field that is absent
// fails with "missing field `x`"; an optional one that is absent or null gives none.
// The record points into the value, which must outlive it. Any thread.
//
//     static constexpr std::string_view fields[] = { "kind", "fps" };
//     auto record = TRY(json::Record::read(value, { "struct Request", fields }));
//     auto fps = TRY(record.integer<std::uint32_t>("fps"));
class Record {
public:
    static velmox::Result<Record> read(Value const& value, RecordShape const& shape);

    // The field's value, or null when it is absent (a null value is returned as such).
    Value const* field(std::string_view name) const;
    // The field's value; absent fails with "missing field `x`".
    velmox::Result<Value const*> required(std::string_view name) const;

    velmox::Result<std::string> string(std::string_view name, std::string_view expected = "a string") const;
    velmox::Result<std::optional<std::string>> optional_string(std::string_view name, std::string_view expected = "a string") const;
    velmox::Result<bool> boolean(std::string_view name) const;
    velmox::Result<std::optional<bool>> optional_boolean(std::string_view name) const;
    velmox::Result<Array const*> array(std::string_view name) const;
    // None when absent or null.
    velmox::Result<Array const*> optional_array(std::string_view name) const;
    velmox::Result<double> f64(std::string_view name) const;
    velmox::Result<std::optional<double>> optional_f64(std::string_view name) const;

    template<std::integral T>
    velmox::Result<T> integer(std::string_view name) const
    {
        auto const* value = TRY(required(name));
        return read_integer<T>(*value, m_positions);
    }

    template<std::integral T>
    velmox::Result<std::optional<T>> optional_integer(std::string_view name) const
    {
        auto const* value = present(name);
        if (!value)
            return std::optional<T>();
        return TRY(read_integer<T>(*value, m_positions));
    }

    template<typename E>
    velmox::Result<E> variant(std::string_view name, std::span<Variant<E> const> variants) const
    {
        auto const* value = TRY(required(name));
        return read_variant(*value, variants, m_positions);
    }

    template<typename E>
    velmox::Result<std::optional<E>> optional_variant(std::string_view name, std::span<Variant<E> const> variants) const
    {
        auto const* value = present(name);
        if (!value)
            return std::optional<E>();
        return TRY(read_variant(*value, variants, m_positions));
    }

    Positions positions() const { return m_positions; }

private:
    Record() = default;
    // The field's value unless it is absent or null.
    Value const* present(std::string_view name) const;
    std::size_t index_of(std::string_view name) const;

    std::span<std::string_view const> m_fields;
    std::vector<Value const*> m_values;
    Value const* m_whole = nullptr;
    Positions m_positions = Positions::Report;
};

}
