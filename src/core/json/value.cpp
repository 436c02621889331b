/*
 * Stores doubles, converts numbers to double, and keeps an object's members in a vector searched
 * from the front. The constructor from a list adds through insert_or_assign, which looks names up
 * with find. Lookup, replacement and removal therefore all settle on the first of several equal
 * names.
 */
#include "core/json/value.hpp"

#include <cmath>
#include <utility>

namespace velmox_core::json {

Value::Value(double value)
{
    // Without this assignment m_data stays at its default, null, which is what NaN and infinities
    // become.
    if (std::isfinite(value))
        m_data = value;
}

std::optional<double> Value::to_double() const
{
    if (auto const* number = as_float())
        return *number;
    if (auto const* number = as_unsigned())
        return static_cast<double>(*number);
    if (auto const* number = as_signed())
        return static_cast<double>(*number);
    return std::nullopt;
}

Object::Object() = default;
Object::Object(Object const&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object const&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Object::Object(std::initializer_list<Member> members)
{
    // A repeated name keeps its first place but takes the last value: a=1, b=2, a=3 gives a=3,
    // b=2.
    for (auto const& member : members)
        insert_or_assign(member.name, member.value);
}

Value const* Object::find(std::string_view name) const
{
    for (auto const& member : m_members) {
        if (member.name == name)
            return &member.value;
    }
    return nullptr;
}

Value* Object::find(std::string_view name)
{
    return const_cast<Value*>(std::as_const(*this).find(name));
}

void Object::insert_or_assign(std::string name, Value value)
{
    if (auto* existing = find(name)) {
        *existing = std::move(value);
        return;
    }
    m_members.push_back(Member { std::move(name), std::move(value) });
}

void Object::push_back(Member member)
{
    m_members.push_back(std::move(member));
}

void Object::reserve(std::size_t members)
{
    m_members.reserve(members);
}

std::optional<Value> Object::remove(std::string_view name)
{
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->name != name)
            continue;
        // Moved out first, because erase overwrites or destroys the member that the iterator
        // points to.
        auto value = std::move(it->value);
        m_members.erase(it);
        return value;
    }
    return std::nullopt;
}

bool Object::operator==(Object const& other) const
{
    return m_members == other.m_members;
}

}
