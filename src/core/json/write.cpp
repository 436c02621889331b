/*
 * Appends JSON text to a caller's string. Writer keeps one flag per open container, and every key
 * and value passes through before_value, which reads those flags to place commas and line breaks.
 * A key marks that its value comes next, so that value gets no separator of its own. Writer::value
 * walks a Value tree recursively through the same public calls a record writer uses, so both give
 * the same layout.
 */
#include "core/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmox_core::json {

void write_string(std::string& out, std::string_view text)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += '"';
    // Unescaped bytes are copied in runs starting here: for ab"c the quotation mark at 2 flushes
    // ab, the start moves to 3, and the append after the loop adds c.
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since with a signed char the bytes from 0x80 up would be negative and look
        // like control characters.
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(text.substr(plain_start, i - plain_start));
        plain_start = i + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xF];
        }
    }
    out.append(text.substr(plain_start));
    out += '"';
}

void write_unsigned(std::string& out, std::uint64_t number)
{
    // The largest value has 20 digits, so to_chars cannot run out of room and its error code needs
    // no check.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void write_signed(std::string& out, std::int64_t number)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void write_double(std::string& out, double number, ExponentSign exponent_sign)
{
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits from to_chars, laid out by hand: d[.ddd]e±XX.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // The sign is taken off as text, which keeps it for -0.0: the digits are then 0, point is 1,
    // and the result is -0.0.
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    auto exponent_text = text.substr(e + 1);
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0), exponent_text.data() + exponent_text.size(), exponent);

    // The decimal point stands `point` digits after the first digit.
    int length = static_cast<int>(digits.size());
    int point = exponent + 1;
    // Whole numbers: 1500 arrives as 1.5e+03, so digits is 15, point is 4, and two zeros and .0
    // follow. 1e16 has point 17 and goes to the exponent form.
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00001 has exponent -5 and point -4, giving four zeros before the 1; 1e-6 has point -5
        // and falls through.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        if (exponent >= 0 && exponent_sign == ExponentSign::Explicit)
            out += '+';
        // Writing the parsed number drops the padding of to_chars: e-07 becomes e-7.
        write_signed(out, exponent);
    }
}

void write_value(std::string& out, Value const& value, WriteOptions const& options)
{
    Writer(out, options).value(value);
}

std::string to_string(Value const& value, WriteOptions const& options)
{
    std::string out;
    write_value(out, value, options);
    return out;
}

void Writer::new_line(std::size_t depth)
{
    m_out += '\n';
    m_out.append(depth * 2, ' ');
}

void Writer::before_value()
{
    // The key has already placed the comma and indent for this pair.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_has_items.empty())
        return;
    if (m_has_items.back())
        m_out += ',';
    m_has_items.back() = true;
    if (m_options.layout == Layout::Pretty)
        new_line(m_has_items.size());
}

void Writer::open(char bracket)
{
    // Must come before the push, so that the bracket counts as an item of the enclosing container.
    before_value();
    m_out += bracket;
    m_has_items.push_back(false);
}

void Writer::close(char bracket)
{
    // Needs an open container. Popping before new_line puts the closing bracket at the outer
    // depth.
    bool had_items = m_has_items.back();
    m_has_items.pop_back();
    if (had_items && m_options.layout == Layout::Pretty)
        new_line(m_has_items.size());
    m_out += bracket;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name)
{
    before_value();
    write_string(m_out, name);
    m_out += m_options.layout == Layout::Pretty ? ": " : ":";
    m_after_key = true;
}

void Writer::null()
{
    before_value();
    m_out += "null";
}

void Writer::boolean(bool value)
{
    before_value();
    m_out += value ? "true" : "false";
}

void Writer::number(std::uint64_t value)
{
    before_value();
    write_unsigned(m_out, value);
}

void Writer::number(std::int64_t value)
{
    before_value();
    write_signed(m_out, value);
}

void Writer::number(double value)
{
    before_value();
    write_double(m_out, value, m_options.exponent_sign);
}

void Writer::string(std::string_view value)
{
    before_value();
    write_string(m_out, value);
}

void Writer::value(Value const& value)
{
    switch (value.kind()) {
    case Kind::Null:
        return null();
    case Kind::Boolean:
        return boolean(*value.as_bool());
    case Kind::Unsigned:
        return number(*value.as_unsigned());
    case Kind::Signed:
        return number(*value.as_signed());
    case Kind::Float:
        return number(*value.as_float());
    case Kind::String:
        return string(*value.as_string());
    case Kind::Array:
        begin_array();
        for (auto const& element : *value.as_array())
            this->value(element);
        return end_array();
    case Kind::Object:
        break;
    }
    auto const& object = *value.as_object();
    // Pointers are sorted instead of members, so the const object is neither changed nor copied.
    std::vector<Member const*> members;
    members.reserve(object.size());
    for (auto const& member : object)
        members.push_back(&member);
    if (m_options.member_order == MemberOrder::ByName) {
        // std::string compares as unsigned bytes, shorter first on a common beginning;
        // repeated names (kept by the reader) stay in their stored order.
        std::sort(members.begin(), members.end(), [](Member const* a, Member const* b) {
            // All pointers lead into one vector, so comparing them compares stored positions;
            // std::sort alone would not keep equal names in order.
            return a->name != b->name ? a->name < b->name : a < b;
        });
    }
    begin_object();
    for (auto const* member : members) {
        key(member->name);
        this->value(member->value);
    }
    end_object();
}

}
