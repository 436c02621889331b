/*
 * Appends JSON values to one string; each value method places the separator first and returns the
 * object, so calls can be chained.
 */
#include "editor/session/media/arguments.hpp"

#include "editor/json/json.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::media {

void EventArguments::separate()
{
    // Nothing precedes the first value, so number(1) followed by null() gives "1, null".
    if (!m_text.empty())
        m_text += ", ";
}

EventArguments& EventArguments::string(std::string_view text)
{
    separate();
    json::write_string(m_text, text);
    return *this;
}

EventArguments& EventArguments::string_or_null(std::optional<std::string> const& text)
{
    if (!text)
        return null();
    return string(*text);
}

EventArguments& EventArguments::null()
{
    separate();
    m_text += "null";
    return *this;
}

EventArguments& EventArguments::number(std::uint64_t value)
{
    separate();
    fmt::format_to(std::back_inserter(m_text), "{}", value);
    return *this;
}

EventArguments& EventArguments::boolean(bool value)
{
    separate();
    m_text += value ? "true" : "false";
    return *this;
}

EventArguments& EventArguments::json(std::string_view value)
{
    separate();
    // Copied in without quoting or checking, so the caller must pass one complete JSON value.
    m_text += value;
    return *this;
}

}
