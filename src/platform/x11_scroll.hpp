#pragma once

#include "platform/error.hpp"

#include <memory>

namespace velmox::platform {

namespace x11 {
class Connection;
}

enum class WheelDirection {
    Up,   // towards the top of the content (button 4)
    Down, // towards the bottom of the content (button 5)
};

// Scrolls whatever window lies under a point with synthetic wheel clicks (XTEST), the
// way a user's wheel would, since X11 has no way to post a scroll by a pixel amount.
// Owns its own connection to $DISPLAY; use it on the thread that opened it.
class WheelScroller {
public:
    // Fails when the display cannot be opened or the server has no XTEST extension.
    static Result<WheelScroller> open();
    ~WheelScroller();
    WheelScroller(WheelScroller&&) noexcept;
    WheelScroller& operator=(WheelScroller&&) = delete;

    // Warps the pointer to (x, y) in root-window pixels, sends `clicks` wheel clicks and
    // puts the pointer back where it was. Fails with the X error's text.
    Result<void> scroll(int x, int y, unsigned clicks, WheelDirection direction);

private:
    explicit WheelScroller(std::unique_ptr<x11::Connection>);
    std::unique_ptr<x11::Connection> m_connection;
};

}
