#pragma once

#include "platform/error.hpp"

#include <memory>
#include <string>

struct _XDisplay;

namespace velmox::platform {

enum class WheelDirection {
    Up,   // towards the top of the content (button 4)
    Down, // towards the bottom of the content (button 5)
};

// Scrolls whatever window lies under a point with synthetic wheel clicks (XTEST), the
// way a user's wheel would, since X11 has no way to post a scroll by a pixel amount.
// Owns its own X connection; use it from one thread.
class WheelScroller {
public:
    // Opens `display_name`, or $DISPLAY when empty. Fails when the display cannot be
    // opened or the server has no XTEST extension.
    static Result<WheelScroller> open(std::string const& display_name = {});

    // Warps the pointer to (x, y) in root-window coordinates, sends `clicks` wheel clicks
    // and puts the pointer back where it was.
    Result<void> scroll(int x, int y, unsigned clicks, WheelDirection direction);

private:
    struct DisplayCloser {
        void operator()(_XDisplay* display) const;
    };
    explicit WheelScroller(std::unique_ptr<_XDisplay, DisplayCloser> display)
        : m_display(std::move(display))
    {
    }
    std::unique_ptr<_XDisplay, DisplayCloser> m_display;
};

}
