#pragma once

// The editor protocol's JSON forms, on top of the one JSON module: compact output,
// objects written from a value with their members in ascending byte order of their
// names, exponents with an explicit sign (1e+16), non-finite numbers as null.

#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmox_editor::json {

using velmox_core::json::Value;

// Compact, exponents signed; objects from values by name, records as declared.
constexpr velmox_core::json::WriteOptions protocol_write_options(velmox_core::json::MemberOrder order)
{
    return { .layout = velmox_core::json::Layout::Compact, .exponent_sign = velmox_core::json::ExponentSign::Explicit, .member_order = order };
}

// Exactly one JSON value; a repeated member name replaces the earlier value. Fails
// with the reader's text naming the fault, line and column.
velmox::Result<Value> parse_value(std::string_view text);

void write_value(std::string& out, Value const& value);
std::string value_to_string(Value const& value);
// A deep copy; integers keep their kind.
Value to_value(Value const& value);

void write_string(std::string& out, std::string_view text);
// A number value as the protocol writes numbers; anything else as null.
void write_number(std::string& out, Value const& number);

void write_value_list(std::string& out, std::span<Value const> values);
void write_string_list(std::string& out, std::span<std::string const> texts);

// Writes the members of an object whose braces the caller writes, adding the commas.
struct MemberWriter {
    std::string& out;
    bool first = true;
};

void write_value_member(MemberWriter& object, std::string_view name, Value const& value);
void write_string_list_member(MemberWriter& object, std::string_view name, std::span<std::string const> texts);
void write_u64_member(MemberWriter& object, std::string_view name, std::uint64_t number);

}
