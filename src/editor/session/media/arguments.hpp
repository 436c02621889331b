#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The argument text of a native event as the bridge takes it: JSON values separated by ", ",
// without the brackets.
namespace velmox_editor::session::media {

class EventArguments {
public:
    EventArguments& string(std::string_view text);
    // The text, or null.
    EventArguments& string_or_null(std::optional<std::string> const& text);
    EventArguments& null();
    EventArguments& number(std::uint64_t value);
    EventArguments& boolean(bool value);
    // A value already written as JSON.
    EventArguments& json(std::string_view value);

    // The text written so far; the arguments are empty afterwards.
    std::string take() { return std::exchange(m_text, {}); }

private:
    void separate();

    std::string m_text;
};

}
