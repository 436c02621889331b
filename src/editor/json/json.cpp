/*
 * Wraps the core JSON reader and writer so that editor code parses and writes under one fixed set
 * of options. The writers append to the caller's string, so several calls in a row can build one
 * text. Lists and members put in their own brackets, colons and commas and leave each element's
 * text to the core writer; a MemberWriter carries the comma state from one member to the next.
 */
#include "editor/json/json.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace velmox_editor::json {

namespace core = velmox_core::json;

static constexpr core::WriteOptions protocol_form = protocol_write_options(core::MemberOrder::ByName);

velmox::Result<Value> parse_value(std::string_view text)
{
    return core::parse(text, { .duplicates = core::Duplicates::Replace });
}

void write_value(std::string& out, Value const& value)
{
    core::write_value(out, value, protocol_form);
}

std::string value_to_string(Value const& value)
{
    return core::to_string(value, protocol_form);
}

Value to_value(Value const& value)
{
    return value;
}

void write_string(std::string& out, std::string_view text)
{
    core::write_string(out, text);
}

void write_number(std::string& out, Value const& number)
{
    // Checked here because the core writer would write a string or an object as itself, not as
    // null.
    if (!number.is_number()) {
        out += "null";
        return;
    }
    core::write_value(out, number, protocol_form);
}

void write_value_list(std::string& out, std::span<Value const> values)
{
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        core::write_value(out, values[i], protocol_form);
    }
    out += ']';
}

void write_string_list(std::string& out, std::span<std::string const> texts)
{
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        write_string(out, texts[i]);
    }
    out += ']';
}

static void begin_member(MemberWriter& object, std::string_view name)
{
    // The comma goes before each member but the first, so two members come out as "a":1,"b":2. One
    // MemberWriter must serve the whole object, or a comma goes missing.
    if (!object.first)
        object.out += ',';
    object.first = false;
    write_string(object.out, name);
    object.out += ':';
}

void write_value_member(MemberWriter& object, std::string_view name, Value const& value)
{
    begin_member(object, name);
    core::write_value(object.out, value, protocol_form);
}

void write_string_list_member(MemberWriter& object, std::string_view name, std::span<std::string const> texts)
{
    begin_member(object, name);
    write_string_list(object.out, texts);
}

void write_u64_member(MemberWriter& object, std::string_view name, std::uint64_t number)
{
    begin_member(object, name);
    core::write_unsigned(object.out, number);
}

}
