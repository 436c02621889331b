#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmox_core::json {

class Value;
struct Member;

// Where a token ended in the text it was read from; line and column count from 1,
// column in bytes. Zero means the value was built in code, not read.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    bool known() const { return line != 0; }
    bool operator==(Position const&) const = default;
};

using Array = std::vector<Value>;

// Members in the order they were read or added. Names are unique unless the reader
// was told to keep repeats (the record reader needs to see them to refuse them).
// Members are incomplete here, so everything that touches them is defined below
// Member or in the .cpp.
class Object {
public:
    Object();
    Object(std::initializer_list<Member> members);
    Object(Object const&);
    Object(Object&&) noexcept;
    Object& operator=(Object const&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();

    // The first member of that name, or null.
    Value const* find(std::string_view name) const;
    Value* find(std::string_view name);
    // Replaces the value of the first member of that name in place, else appends.
    void insert_or_assign(std::string name, Value value);
    // Appends without looking for an earlier member of the same name.
    void push_back(Member member);
    // Room for that many members, for an object built with a known set of them.
    void reserve(std::size_t members);
    // Takes the first member of that name out of the object.
    std::optional<Value> remove(std::string_view name);

    // Member order counts; positions do not.
    bool operator==(Object const&) const;

private:
    std::vector<Member> m_members;
};

enum class Kind {
    Null,
    Boolean,
    Unsigned, // 0 … 2^64-1, written without sign, fraction or exponent
    Signed,   // -2^63 … -1 only: a non-negative integer is always Unsigned
    Float,    // finite doubles, including -0 and integers too large for the other kinds
    String,
    Array,
    Object,
};

// A free-form JSON value. Number kinds stay apart so that 1, -1 and 1.0 remain
// distinguishable after reading, and a written value reads back the same.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool value)
        : m_data(value)
    {
    }
    // Any integer type; negative values become Signed, the rest Unsigned.
    template<std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T value)
    {
        if constexpr (std::is_signed_v<T>) {
            if (value < 0) {
                m_data = static_cast<std::int64_t>(value);
                return;
            }
        }
        m_data = static_cast<std::uint64_t>(value);
    }
    // A double that is not finite cannot be held: it becomes null.
    Value(double value);
    Value(std::string value)
        : m_data(std::move(value))
    {
    }
    Value(std::string_view value)
        : m_data(std::string(value))
    {
    }
    Value(char const* value)
        : m_data(std::string(value))
    {
    }
    Value(Array value)
        : m_data(std::move(value))
    {
    }
    Value(Object value)
        : m_data(std::move(value))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float; }

    // Each returns null when the value is of another kind.
    bool const* as_bool() const { return std::get_if<bool>(&m_data); }
    std::uint64_t const* as_unsigned() const { return std::get_if<std::uint64_t>(&m_data); }
    std::int64_t const* as_signed() const { return std::get_if<std::int64_t>(&m_data); }
    double const* as_float() const { return std::get_if<double>(&m_data); }
    std::string const* as_string() const { return std::get_if<std::string>(&m_data); }
    Array const* as_array() const { return std::get_if<Array>(&m_data); }
    Array* as_array() { return std::get_if<Array>(&m_data); }
    Object const* as_object() const { return std::get_if<Object>(&m_data); }
    Object* as_object() { return std::get_if<Object>(&m_data); }
    // Any number as a double (integers to the nearest double); none for other kinds.
    std::optional<double> to_double() const;

    // Set by the reader: where the value's last byte stands in the text.
    Position position() const { return m_position; }
    void set_position(Position position) { m_position = position; }

    // Compares kind and content; positions do not count. 1 and 1.0 differ.
    bool operator==(Value const& other) const { return m_data == other.m_data; }

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> m_data;
    Position m_position;
};

struct Member {
    std::string name;
    Value value;
    // Where the name's closing quotation mark stands, when read from text.
    Position name_position {};

    bool operator==(Member const& other) const { return name == other.name && value == other.value; }
};

inline std::size_t Object::size() const { return m_members.size(); }
inline bool Object::empty() const { return m_members.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return m_members.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return m_members.end(); }
inline std::vector<Member>::iterator Object::begin() { return m_members.begin(); }
inline std::vector<Member>::iterator Object::end() { return m_members.end(); }

}
