/*
 * Renders an error with its causes as one line or as an indented report, and wraps it under a new
 * message. Both renderings walk the causes from the front, where wrapping inserts the former
 * message.
 */
#include "platform/error.hpp"

#include <fmt/core.h>

namespace velmox {

std::string Error::full() const
{
    std::string text = message;
    for (auto const& cause : causes) {
        text += ": ";
        text += cause;
    }
    return text;
}

static void append_indented(std::string& out, std::string_view text, std::size_t indent)
{
    std::size_t start = 0;
    bool first = true;
    // With "<=", an empty text or a trailing newline still yields its last, empty line.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (!first)
            out.append("\n").append(indent, ' ');
        out.append(text.substr(start, end - start));
        first = false;
        start = end + 1;
    }
}

std::string Error::report() const
{
    std::string text = message;
    if (causes.empty())
        return text;
    text += "\n\nCaused by:";
    if (causes.size() == 1) {
        text += "\n    ";
        append_indented(text, causes.front(), 4);
        return text;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        // The number, colon and space fill seven columns, matching the indent of continuation
        // lines.
        text += fmt::format("\n{:>5}: ", i);
        append_indented(text, causes[i], 7);
    }
    return text;
}

Error Error::context(std::string outer) &&
{
    // The old message must move into the chain before the next line overwrites it.
    causes.insert(causes.begin(), std::move(message));
    message = std::move(outer);
    return std::move(*this);
}

}
