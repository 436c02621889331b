/*
 * Turns JSON text into a Value tree by recursive descent, moving one cursor, m_index, forward
 * through the text. parse() makes a Parser for a single call; run() reads the top-level value, and
 * parse_value() picks a step by the first byte and recurses through arrays and objects. A step
 * that fails records its message and place in m_failure and returns an empty result, which its
 * callers pass up untouched. A fault's line and column are worked out from its offset at the end,
 * unless it carries its own position, while the positions of values come from counters kept as
 * white space is skipped.
 */
#include "core/json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <unordered_map>

// GCC 12 believes a moved Value's variant may be uninitialised once the parser's
// steps are inlined into each other; the storage is always set before the move.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velmox_core::json {

std::string at_position(std::string_view message, Position position)
{
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

namespace {

// Holds the one fault that ends the parse. Whoever returns an empty or failed result must have
// filled it first, because run() builds its error from it.
struct ParseFailure {
    std::string message;
    std::size_t offset = 0; // the position is that of the byte before this offset
    std::optional<Position> position {}; // overrides the offset
};

class Parser {
public:
    Parser(std::string_view text, ParseOptions const& options)
        : m_text(text)
        , m_options(options)
    {
    }

    velmox::Result<Value> run()
    {
        auto value = parse_value(0);
        if (value) {
            // parse_value stops right after the value, so white space behind it has to be skipped
            // before anything left over counts as a fault.
            skip_white_space();
            if (m_index < m_text.size())
                value = fail_peek("trailing characters");
        }
        if (!value)
            return velmox::fail(failure_text());
        return std::move(*value);
    }

private:
    using Step = std::optional<Value>;

    // Rescans the text for the line number, which is affordable because it happens once, and only
    // when the parse has failed.
    std::string failure_text() const
    {
        return at_position(m_failure.message, m_failure.position.value_or(position_before(m_failure.offset)));
    }

    // Line and column of the byte just before `offset`, as the messages count them.
    Position position_before(std::size_t offset) const
    {
        offset = std::min(offset, m_text.size());
        std::uint32_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < offset; ++i) {
            if (m_text[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return Position { line, static_cast<std::uint32_t>(offset - line_start) };
    }

    // Faults found on a byte that was read: the position is that byte's.
    Step fail_consumed(std::string_view message)
    {
        // m_index has already moved past the faulty byte, so it serves as the offset as it is.
        // Callers must advance before they call this.
        m_failure = { std::string(message), m_index };
        return std::nullopt;
    }
    // Faults found on a byte only looked at: the position is that byte's too, or
    // the end of the text.
    Step fail_peek(std::string_view message)
    {
        // m_index still points at the faulty byte, so one is added to name that byte; the minimum
        // keeps the offset at the end of the text when there is no byte left.
        m_failure = { std::string(message), std::min(m_index + 1, m_text.size()) };
        return std::nullopt;
    }

    // Raw line feeds can only occur in white space (strings refuse them), so the
    // line is counted there and every value's position costs nothing extra.
    Position here() const { return Position { m_line, static_cast<std::uint32_t>(m_index - m_line_start) }; }

    void skip_white_space()
    {
        while (m_index < m_text.size()) {
            char c = m_text[m_index];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++m_index;
            if (c == '\n') {
                ++m_line;
                // The new line starts at the byte after the line feed, which is where m_index
                // stands now, so here() gives column 1 once one byte of the line has been read.
                m_line_start = m_index;
            }
        }
    }

    std::optional<char> peek() const
    {
        if (m_index >= m_text.size())
            return std::nullopt;
        return m_text[m_index];
    }

    // depth is the number of arrays and objects around this value, 0 at the top. Leading white
    // space is skipped here; what follows the value is left to the caller.
    Step parse_value(std::size_t depth)
    {
        skip_white_space();
        auto c = peek();
        if (!c)
            return fail_peek("EOF while parsing a value");
        Step result;
        switch (*c) {
        case 'n':
            result = parse_word("null", Value());
            break;
        case 't':
            result = parse_word("true", Value(true));
            break;
        case 'f':
            result = parse_word("false", Value(false));
            break;
        case '"': {
            auto text = parse_string();
            if (!text)
                return std::nullopt;
            result = Value(std::move(*text));
            break;
        }
        case '[':
            result = parse_array(depth);
            break;
        case '{':
            result = parse_object(depth);
            break;
        default:
            if (*c == '-' || (*c >= '0' && *c <= '9')) {
                result = parse_number();
                break;
            }
            return fail_peek("expected value");
        }
        // Taken after the value was read, so it marks the value's last byte: in "[1, 22]" the
        // number 22 gets column 6 and the array column 7.
        if (result)
            result->set_position(here());
        return result;
    }

    // The first letter was matched by the switch in parse_value, so it is stepped over and
    // comparison starts at the second.
    Step parse_word(std::string_view word, Value value)
    {
        ++m_index;
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (m_index >= m_text.size())
                return fail_consumed("EOF while parsing a value");
            // The index moves on before the comparison result is acted on, so a mismatch is
            // reported at the wrong letter itself: "nul1" fails at column 4.
            if (m_text[m_index++] != word[i])
                return fail_consumed("expected ident");
        }
        return value;
    }

    // Called before the opening bracket is consumed, so the fault points at that bracket. With
    // max_depth 2, "[[1]]" passes and a third bracket, met at depth 2, fails as 3 > 2. This also
    // bounds the recursion, and with it the stack used.
    bool enter(std::size_t depth)
    {
        if (depth + 1 > m_options.max_depth) {
            fail_peek("recursion limit exceeded");
            return false;
        }
        return true;
    }

    Step parse_array(std::size_t depth)
    {
        if (!enter(depth))
            return std::nullopt;
        ++m_index;
        Array array;
        skip_white_space();
        // An empty peek never equals a bracket, so text that ends here falls through to the loop,
        // which reports it. Only a bracket straight after the opening one is accepted here; one
        // after a comma is caught by after_item.
        if (peek() == ']') {
            ++m_index;
            return Value(std::move(array));
        }
        while (true) {
            skip_white_space();
            if (!peek())
                return fail_peek("EOF while parsing a list");
            auto element = parse_value(depth + 1);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
            auto next = after_item(']', "EOF while parsing a list", "expected `,` or `]`");
            if (next == Next::Failed)
                return std::nullopt;
            if (next == Next::End)
                return Value(std::move(array));
        }
    }

    // Failed means that m_failure is already filled, so the caller only has to return an empty
    // result.
    enum class Next {
        More,
        End,
        Failed,
    };

    // After an element or member: a comma and another one, or the closing bracket.
    Next after_item(char close, std::string_view eof_message, std::string_view expected_message)
    {
        skip_white_space();
        auto c = peek();
        if (!c) {
            fail_peek(eof_message);
            return Next::Failed;
        }
        if (*c == close) {
            ++m_index;
            return Next::End;
        }
        if (*c != ',') {
            fail_peek(expected_message);
            return Next::Failed;
        }
        // Looks past the comma for the closing bracket, so that "[1,]" fails as a trailing comma
        // and not as a missing value. If the text ends here, More is returned and the caller's
        // next round reports the end.
        ++m_index;
        skip_white_space();
        if (peek() == close) {
            fail_peek("trailing comma");
            return Next::Failed;
        }
        return Next::More;
    }

    Step parse_object(std::size_t depth)
    {
        if (!enter(depth))
            return std::nullopt;
        ++m_index;
        Object object;
        // Names seen so far, for finding repeats without a quadratic scan.
        std::unordered_map<std::string, std::size_t> names;
        skip_white_space();
        if (peek() == '}') {
            ++m_index;
            return Value(std::move(object));
        }
        while (true) {
            skip_white_space();
            auto c = peek();
            if (!c)
                return fail_peek("EOF while parsing an object");
            if (*c != '"')
                return fail_peek("key must be a string");
            auto name = parse_string();
            if (!name)
                return std::nullopt;
            // Taken before the white space and the colon are skipped, so it marks the name's
            // closing quotation mark. add_member needs it to report a repeat there.
            auto name_position = here();
            skip_white_space();
            c = peek();
            if (!c)
                return fail_peek("EOF while parsing an object");
            if (*c != ':')
                return fail_peek("expected `:`");
            ++m_index;
            auto value = parse_value(depth + 1);
            if (!value)
                return std::nullopt;
            // Repeats are looked for only once the value has been read, so a syntax fault inside a
            // repeated member's value is reported ahead of the repeat.
            if (!add_member(object, names, Member { std::move(*name), std::move(*value), name_position }))
                return std::nullopt;
            auto next = after_item('}', "EOF while parsing an object", "expected `,` or `}`");
            if (next == Next::Failed)
                return std::nullopt;
            if (next == Next::End)
                return Value(std::move(object));
        }
    }

    bool add_member(Object& object, std::unordered_map<std::string, std::size_t>& names, Member&& member)
    {
        // Keep needs no lookup at all, so it leaves the name index empty. The other two modes keep
        // every name in the object unique, which the index below relies on.
        if (m_options.duplicates == Duplicates::Keep) {
            object.push_back(std::move(member));
            return true;
        }
        // Small objects are scanned; large ones get an index of their names.
        constexpr std::size_t scan_limit = 16;
        std::optional<std::size_t> seen;
        if (object.size() < scan_limit) {
            auto it = std::find_if(object.begin(), object.end(), [&](Member const& earlier) { return earlier.name == member.name; });
            if (it != object.end())
                seen = static_cast<std::size_t>(it - object.begin());
        } else {
            // The index is empty only when the object first reaches 16 members, and is then filled
            // with all of them. From there on each new name is added one at a time, so the index
            // always covers the whole object.
            if (names.empty()) {
                for (std::size_t i = 0; i < object.size(); ++i)
                    names.emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->name, i);
            }
            // The size before the push is the place the new member will take below, so the stored
            // number stays right. Members are never removed or reordered.
            auto [it, added] = names.try_emplace(member.name, object.size());
            if (!added)
                seen = it->second;
        }
        if (!seen) {
            object.push_back(std::move(member));
            return true;
        }
        // The position is given outright because m_index is already past the member's value by
        // now, and an offset taken from it would point there.
        if (m_options.duplicates == Duplicates::Refuse) {
            // Reported where the repeated name ends, as the record reader does.
            m_failure = { fmt::format("duplicate field `{}`", member.name), 0, member.name_position };
            return false;
        }
        // The later value wins; the member keeps its first place.
        (object.begin() + static_cast<std::ptrdiff_t>(*seen))->value = std::move(member.value);
        return true;
    }

    // Copies plain ASCII in whole runs and stops only at a byte that needs a decision: a quotation
    // mark, a backslash, a control character or the start of a multi-byte sequence. m_index must
    // be at the opening quotation mark, and on success ends just past the closing one.
    std::optional<std::string> parse_string()
    {
        ++m_index; // the opening quotation mark
        std::string out;
        while (true) {
            auto start = m_index;
            while (m_index < m_text.size()) {
                auto byte = static_cast<unsigned char>(m_text[m_index]);
                if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80)
                    break;
                ++m_index;
            }
            // Must come before the stopping byte is handled, as the branches below append to the
            // same string and the order would be lost. The run may be empty, for instance between
            // two escapes.
            out.append(m_text.substr(start, m_index - start));
            if (m_index >= m_text.size()) {
                fail_peek("EOF while parsing a string");
                return std::nullopt;
            }
            auto byte = static_cast<unsigned char>(m_text[m_index]);
            if (byte == '"') {
                ++m_index;
                return out;
            }
            if (byte < 0x20) {
                ++m_index;
                fail_consumed("control character (\\u0000-\\u001F) found while parsing a string");
                return std::nullopt;
            }
            if (byte >= 0x80) {
                if (!copy_utf8_sequence(out))
                    return std::nullopt;
                continue;
            }
            ++m_index; // the backslash
            if (!parse_escape(out))
                return std::nullopt;
        }
    }

    bool copy_utf8_sequence(std::string& out)
    {
        auto const* bytes = reinterpret_cast<unsigned char const*>(m_text.data());
        auto lead = bytes[m_index];
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        // The lead byte gives the length and the top bits. 0xC0 and 0xC1 could only start overlong
        // forms and 0xF5 upwards only values past U+10FFFF, so they are refused together with
        // stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code_point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code_point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code_point = lead & 0x07;
        } else {
            ++m_index;
            fail_consumed("invalid unicode code point");
            return false;
        }
        // Checked before any continuation byte is read, which keeps the loop below inside the
        // text. The cursor is put at the end, so the fault is placed there even if one of the
        // remaining bytes is wrong too.
        if (m_index + length > m_text.size()) {
            m_index = m_text.size();
            fail_peek("EOF while parsing a string");
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            auto next = bytes[m_index + i];
            if ((next & 0xC0) != 0x80) {
                // Steps past the offending byte, as fail_consumed expects, so the message names
                // that byte and not the lead.
                m_index += i + 1;
                fail_consumed("invalid unicode code point");
                return false;
            }
            code_point = (code_point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // The table is indexed by length. E0 80 80 decodes to 0, below 0x800, so it is overlong;
        // ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000, past the last code
        // point.
        if (code_point < smallest[length] || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
            m_index += length;
            fail_consumed("invalid unicode code point");
            return false;
        }
        out.append(m_text.substr(m_index, length));
        m_index += length;
        return true;
    }

    // Reads exactly four digits in either case, so the result is at most 0xFFFF. m_index must be
    // just past the "u".
    std::optional<std::uint32_t> parse_hex4()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_index >= m_text.size()) {
                fail_peek("EOF while parsing a string");
                return std::nullopt;
            }
            char c = m_text[m_index++];
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else {
                fail_consumed("invalid escape");
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    }

    // Entered with m_index just past the backslash. The one-letter escapes return from the switch;
    // only "u" goes on to the code below it.
    bool parse_escape(std::string& out)
    {
        if (m_index >= m_text.size()) {
            fail_peek("EOF while parsing a string");
            return false;
        }
        char c = m_text[m_index++];
        switch (c) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            fail_consumed("invalid escape");
            return false;
        }
        auto unit = parse_hex4();
        if (!unit)
            return false;
        std::uint32_t code_point = *unit;
        // A trailing surrogate is legal only as the second half of a pair, and that half is read
        // further down, so one met here stands alone.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
            fail_consumed("invalid unicode code point");
            return false;
        }
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // The bound covers both bytes that are read. Text that ends right after a leading
            // surrogate is therefore reported as a lone surrogate, not as an end of text.
            if (m_index + 1 >= m_text.size() || m_text[m_index] != '\\' || m_text[m_index + 1] != 'u') {
                fail_consumed("lone leading surrogate in hex escape");
                return false;
            }
            m_index += 2;
            auto low = parse_hex4();
            if (!low)
                return false;
            if (*low < 0xDC00 || *low > 0xDFFF) {
                fail_consumed("lone leading surrogate in hex escape");
                return false;
            }
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code_point);
        return true;
    }

    // Relies on the caller to pass no surrogate and nothing past U+10FFFF, since it checks
    // neither. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static void append_utf8(std::string& out, std::uint32_t code_point)
    {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    bool is_digit_at(std::size_t index) const
    {
        return index < m_text.size() && m_text[index] >= '0' && m_text[index] <= '9';
    }

    // Checks the JSON grammar by hand first and converts afterwards, because from_chars accepts
    // forms that JSON does not, such as leading zeros. is_float records whether a fraction or an
    // exponent was seen, so 1 stays an integer while 1.0 and 1e0 become doubles.
    Step parse_number()
    {
        auto start = m_index;
        bool negative = m_text[m_index] == '-';
        if (negative)
            ++m_index;
        if (!is_digit_at(m_index)) {
            if (m_index >= m_text.size())
                return fail_peek("EOF while parsing a value");
            ++m_index;
            return fail_consumed("invalid number");
        }
        auto integer_start = m_index;
        // A zero must be the whole integer part: "0.5" goes on to the fraction, while "01" fails
        // at its second character.
        if (m_text[m_index] == '0') {
            ++m_index;
            if (is_digit_at(m_index))
                return fail_peek("invalid number");
        } else {
            while (is_digit_at(m_index))
                ++m_index;
        }
        auto integer_end = m_index;
        bool is_float = false;
        if (m_index < m_text.size() && m_text[m_index] == '.') {
            is_float = true;
            ++m_index;
            if (!is_digit_at(m_index)) {
                if (m_index >= m_text.size())
                    return fail_peek("EOF while parsing a value");
                ++m_index;
                return fail_consumed("invalid number");
            }
            while (is_digit_at(m_index))
                ++m_index;
        }
        if (m_index < m_text.size() && (m_text[m_index] == 'e' || m_text[m_index] == 'E')) {
            is_float = true;
            ++m_index;
            if (m_index < m_text.size() && (m_text[m_index] == '+' || m_text[m_index] == '-'))
                ++m_index;
            if (!is_digit_at(m_index)) {
                if (m_index >= m_text.size())
                    return fail_peek("EOF while parsing a value");
                ++m_index;
                return fail_consumed("invalid number");
            }
            while (is_digit_at(m_index))
                ++m_index;
        }
        auto digits = m_text.substr(integer_start, integer_end - integer_start);
        if (!is_float) {
            std::uint64_t magnitude = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            // An integer too large for 64 bits is no fault: it falls through and is read as a
            // double, so 18446744073709551616 becomes 2^64 as a floating-point value.
            if (error == std::errc()) {
                if (!negative)
                    return Value(magnitude);
                // -0 has no integer form, and -2^63 is the last negative integer.
                if (magnitude != 0 && magnitude <= std::uint64_t(1) << 63)
                    return Value(static_cast<std::int64_t>(0 - magnitude));
            }
        }
        return parse_double(m_text.substr(start, m_index - start), negative);
    }

    Step parse_double(std::string_view text, bool negative)
    {
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars gives this same error for numbers that are too large and too small and leaves
        // value unchanged, so the text itself has to decide which it was.
        if (error == std::errc::result_out_of_range) {
            if (overflows(text))
                return fail_consumed("number out of range");
            // Too small for a double: it reads as zero, keeping its sign.
            value = negative ? -0.0 : 0.0;
        } else if (error != std::errc() || !std::isfinite(value)) {
            return fail_consumed("number out of range");
        }
        return Value(value);
    }

    // Whether a number that from_chars could not hold is too large rather than too small.
    static bool overflows(std::string_view text)
    {
        if (!text.empty() && text.front() == '-')
            text.remove_prefix(1);
        auto mantissa_end = text.find_first_of("eE");
        auto mantissa = text.substr(0, mantissa_end);
        auto point = mantissa.find('.');
        auto integer = mantissa.substr(0, point);
        auto fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
        // Decimal magnitude: the number lies in [10^(m-1), 10^m) before the exponent.
        long long magnitude;
        auto first = integer.find_first_not_of('0');
        if (first != std::string_view::npos) {
            // Leading zeros are not counted: "120" gives 3, as 120 lies in [10^2, 10^3).
            magnitude = static_cast<long long>(integer.size() - first);
        } else {
            auto nonzero = fraction.find_first_not_of('0');
            // A mantissa of zeros is zero whatever its exponent, so it cannot be too large.
            if (nonzero == std::string_view::npos)
                return false;
            // Each zero after the point lowers the magnitude by one: 0.001 has two, giving -2, and
            // lies in [10^-3, 10^-2).
            magnitude = -static_cast<long long>(nonzero);
        }
        long long exponent = 0;
        if (mantissa_end != std::string_view::npos) {
            auto digits = text.substr(mantissa_end + 1);
            bool exponent_negative = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
                digits.remove_prefix(1);
            // The cap keeps an exponent of any length from overflowing the arithmetic, while
            // staying far beyond the range of a double.
            for (char c : digits)
                exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
            if (exponent_negative)
                exponent = -exponent;
        }
        // Only the sign matters, because numbers that reach this point are far from 1 on one side
        // or the other: 1e400 gives 1 + 400, too large, and 0.001e-400 gives -2 - 400, too small.
        return magnitude + exponent > 0;
    }

    // The text and the options are borrowed, not copied, so both must outlive the Parser. parse()
    // ensures this by using it within one expression.
    std::string_view m_text;
    ParseOptions const& m_options;
    std::size_t m_index = 0;
    // This and m_line_start change only in skip_white_space. Any new step that consumes a line
    // feed elsewhere must update them too, or later values get wrong positions.
    std::uint32_t m_line = 1;
    std::size_t m_line_start = 0;
    ParseFailure m_failure;
};

}

velmox::Result<Value> parse(std::string_view text, ParseOptions const& options)
{
    return Parser(text, options).run();
}

}
