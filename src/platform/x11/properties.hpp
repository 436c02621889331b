#pragma once

// Internal to velmox_platform.

#include "platform/x11/connection.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velmox::platform::x11 {

// A window property as read: bytes for 8-bit formats, numbers for 32-bit formats (Xlib
// hands those out as longs whatever the machine).
struct Property {
    std::vector<unsigned char> bytes;
    std::vector<long> items;
};

// Reads at most 64 KiB of a property of the given type. None when the property is
// missing, of another type, or the window is gone.
std::optional<Property> read_property(Connection& connection, ::Window window, ::Atom property, ::Atom type);

inline std::string_view as_bytes(Property const& property)
{
    return { reinterpret_cast<char const*>(property.bytes.data()), property.bytes.size() };
}

// The root window's children, bottom of the stack first; empty when the query fails.
std::vector<::Window> root_children(Connection& connection);

// The window's ancestor that is a child of the root: the window manager's frame, or the
// window itself when it is not reparented. None when the window is gone.
std::optional<::Window> top_level_of(Connection& connection, ::Window window);

}
