/*
 * Overrides one environment variable and puts its earlier state back on destruction, so overrides
 * nested in scopes unwind in the right order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmox_editor::test {

// Sets (or removes) an environment variable for the lifetime of the object.
class ScopedVariable {
public:
    ScopedVariable(char const* name, std::optional<std::string> const& value)
        : m_name(name)
    {
        // Copied into a string before the write below, since setenv or unsetenv may invalidate the
        // pointer that getenv returned.
        if (char const* previous = std::getenv(name))
            m_previous = previous;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedVariable(ScopedVariable const&) = delete;
    ScopedVariable& operator=(ScopedVariable const&) = delete;
    ~ScopedVariable()
    {
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Borrowed: the caller's text must outlive this object, because the destructor reads it again.
    char const* m_name;
    std::optional<std::string> m_previous;
};

}
