#pragma once

#include "core/image.hpp"
#include "support/support.hpp"

#include <array>
#include <cstdint>
#include <string>

// Xlib stays out of this header: its macros (None, Bool, Status) clash with GoogleTest's names.
struct _XDisplay;

namespace velmox_core::test {

using XWindow = unsigned long;

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(Colour const&) const = default;
};

// The colour the pattern windows paint at a root pixel: every pixel differs from its
// neighbours, so an offset by one shows.
inline Colour pattern_at(int x, int y)
{
    return { std::uint8_t(x * 7 + y), std::uint8_t(y * 5 + x * 3), std::uint8_t((x ^ y) * 11) };
}

inline Colour colour_of(Image const& image, std::uint32_t x, std::uint32_t y)
{
    auto const* p = image.pixel(x, y);
    return { p[0], p[1], p[2] };
}

// A private X server of 2560×1024 root pixels split into two RandR monitors, "LEFT" at
// root (0, 0) and "RIGHT" at root (1280, 0), the right one primary; $DISPLAY points at it.
// Windows are drawn with Xlib on the fixture's own connection, without a window manager.
class TwoMonitorDesktop {
public:
    TwoMonitorDesktop();
    ~TwoMonitorDesktop();
    TwoMonitorDesktop(TwoMonitorDesktop const&) = delete;
    TwoMonitorDesktop& operator=(TwoMonitorDesktop const&) = delete;

    _XDisplay* display() const { return m_display; }
    std::uint32_t left_id() const { return m_left; }
    std::uint32_t right_id() const { return m_right; }

    // An override-redirect window at root (x, y) painted with pattern_at in root pixels.
    XWindow pattern_window(int x, int y, int width, int height);
    // An override-redirect window filled with one colour.
    XWindow solid_window(int x, int y, int width, int height, Colour colour);
    // A managed-looking top-level window (not override-redirect), left unmapped unless asked.
    XWindow plain_window(int x, int y, int width, int height, bool mapped);
    void paint_pattern(XWindow window, int x, int y, int width, int height);
    void sync();

private:
    velmox::test::XServer m_server;
    _XDisplay* m_display = nullptr;
    std::uint32_t m_left = 0;
    std::uint32_t m_right = 0;
};

}
