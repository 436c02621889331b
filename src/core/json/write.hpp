#pragma once

#include "core/json/value.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmox_core::json {

enum class Layout {
    Compact, // no white space at all
    Pretty,  // one member or element per line, two spaces per level, "{}" and "[]" when empty
};

// How a float's exponent is signed when one is written: 1e16 or 1e+16. Negative
// exponents always carry "-". The core records use Bare; the editor protocol Explicit.
enum class ExponentSign {
    Bare,
    Explicit,
};

// Objects written from a Value: in their stored order, or by the names' UTF-8 bytes
// (shorter name first on a common beginning), as the editor protocol wants.
enum class MemberOrder {
    AsStored,
    ByName,
};

struct WriteOptions {
    Layout layout = Layout::Compact;
    ExponentSign exponent_sign = ExponentSign::Bare;
    MemberOrder member_order = MemberOrder::AsStored;
};

// The writers append to `out` and cannot fail. Any thread.

// A JSON string: only '"', '\\' and bytes below 0x20 are escaped (\b \t \n \f \r, the
// rest as \u00xx in lower case); '/', 0x7F and non-ASCII bytes are copied unchanged.
void write_string(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t number);
void write_signed(std::string& out, std::int64_t number);
// The shortest digits that read back to the same double, in plain notation from
// 0.00001 up to 1e16 (always with a point: 3.0, 0.25, 1000000000000000.0) and with an
// exponent outside it (1e-6, 1.5e-7, 1e16 or 1e+16); 0.0 and -0.0; null when not finite.
void write_double(std::string& out, double number, ExponentSign exponent_sign = ExponentSign::Bare);
void write_value(std::string& out, Value const& value, WriteOptions const& options = {});
std::string to_string(Value const& value, WriteOptions const& options = {});

// Writes a document token by token, for records whose members have a declared
// order. It adds the commas, and in the pretty layout the line breaks and indents;
// the caller keeps the nesting right (every begin has its end, a key before each
// value inside an object).
//
//     json::Writer writer(out);
//     writer.begin_object();
//     writer.member("kind", "still");
//     writer.member("fps", std::optional<std::uint32_t>()); // null
//     writer.end_object();
class Writer {
public:
    explicit Writer(std::string& out, WriteOptions options = {})
        : m_out(out)
        , m_options(options)
    {
    }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void number(std::uint64_t value);
    void number(std::int64_t value);
    void number(double value);
    void string(std::string_view value);
    void value(Value const& value);

    // One value of a plain C++ type: bool, an integer, a double, text, a Value, a
    // vector of those, or an optional of those (null when empty).
    template<typename T>
    void write(T const& value)
    {
        if constexpr (std::same_as<T, bool>) {
            boolean(value);
        } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
            number(static_cast<std::int64_t>(value));
        } else if constexpr (std::integral<T>) {
            number(static_cast<std::uint64_t>(value));
        } else if constexpr (std::floating_point<T>) {
            number(static_cast<double>(value));
        } else if constexpr (std::convertible_to<T const&, std::string_view>) {
            string(value);
        } else if constexpr (std::same_as<T, Value>) {
            this->value(value);
        } else if constexpr (std::same_as<T, std::nullptr_t>) {
            null();
        } else if constexpr (requires { value.has_value(); *value; }) {
            if (value)
                write(*value);
            else
                null();
        } else {
            begin_array();
            for (auto const& element : value)
                write(element);
            end_array();
        }
    }

    template<typename T>
    void member(std::string_view name, T const& value)
    {
        key(name);
        write(value);
    }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line(std::size_t depth);

    std::string& m_out;
    WriteOptions m_options;
    // One entry per open container: whether it has had a member or element yet.
    std::vector<bool> m_has_items;
    bool m_after_key = false;
};

}
