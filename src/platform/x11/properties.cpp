/*
 * Reads window properties and walks the window tree while other clients may destroy windows
 * midway. A failed query becomes an empty result, and an X error it raised stays recorded on the
 * connection until the caller runs take_error.
 */
#include "platform/x11/properties.hpp"

namespace velmox::platform::x11 {

std::optional<Property> read_property(Connection& connection, ::Window window, ::Atom property, ::Atom type)
{
    // The request counts in 32-bit units whatever the size of a long, so this is 16384 * 4 = 65536
    // bytes; a longer property is cut there.
    constexpr long max_longs = 16384; // 64 KiB: other clients decide what these hold
    ::Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(connection.display(), window, property, 0, max_longs, False, type,
        &actual_type, &format, &count, &remaining, &data);
    std::optional<Property> result;
    // A missing property, or one of another type, also returns Success, so the type has to be
    // compared as well.
    if (status == Success && data && actual_type == type) {
        result.emplace();
        if (format == 8)
            result->bytes.assign(data, data + count);
        else if (format == 32)
            result->items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        else
            result.reset();
    }
    if (data)
        XFree(data);
    return result;
}

std::vector<::Window> root_children(Connection& connection)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(connection.display(), connection.root(), &root, &parent, &children, &count) || !children)
        return {};
    std::vector<::Window> result(children, children + count);
    XFree(children);
    return result;
}

std::optional<::Window> top_level_of(Connection& connection, ::Window window)
{
    // Bounded: a tree deeper than this is not a desktop.
    for (int depth = 0; depth < 64; ++depth) {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(connection.display(), window, &root, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        // The parent is 0 only when the walk started at the root itself, which is then returned.
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return std::nullopt;
}

}
