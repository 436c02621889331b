#pragma once

#include "platform/error.hpp"
#include "platform/screen_geometry.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmox::platform {

enum class IncludeCursor { No, Yes };

struct GrabRequest {
    ScreenRect area; // root pixels; must lie on the screen
    // Windows to leave out: client windows (their window-manager frame goes with them) or
    // top-level windows. Ids of windows that no longer exist are ignored.
    std::vector<std::uint32_t> excluded_windows;
    IncludeCursor cursor = IncludeCursor::No;
};

// Grabbed pixels: 8-bit RGBA, opaque, rows packed.
struct GrabbedPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Reads an area of $DISPLAY's screen. With no window to leave out touching the area, the
// screen is read as it is (MIT-SHM, or a plain GetImage where shared memory is refused).
// Otherwise every other top-level window is drawn, bottom to top, from its own contents
// over the desktop background; that needs the Composite extension, and covered parts of
// windows are only known while a compositing manager or a WindowContentsKeeper keeps them.
// Fails with the X error's text. Any thread; blocks for the round trips.
Result<GrabbedPixels> grab_screen(GrabRequest const& request);

// Keeps every top-level window's contents off-screen (Composite automatic redirection) for
// as long as it lives, so that a grab leaving windows out can see what they cover when no
// compositing manager runs. Take one before mapping windows that captures will leave out.
class WindowContentsKeeper {
public:
    static Result<WindowContentsKeeper> start();
    ~WindowContentsKeeper();
    WindowContentsKeeper(WindowContentsKeeper&&) noexcept;
    WindowContentsKeeper& operator=(WindowContentsKeeper&&) = delete;

    struct State;

private:
    explicit WindowContentsKeeper(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
