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

// How a grabbed frame's pixels lie in memory, four bytes each.
enum class PixelLayout {
    Bgrx, // blue, green, red, one unused byte: the screen's own layout on the common TrueColor visuals
    Rgba, // red, green, blue, alpha (opaque)
};

// A grabbed frame, borrowed from the grabber until its next grab.
struct FrameView {
    std::uint8_t const* data = nullptr;
    std::size_t stride = 0; // bytes from one row to the next
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Rgba;
};

// Grabs one area again and again, for a recording's frames, as grab_screen would each time
// but over one connection and one shared-memory image, and without converting the screen's
// own pixel layout when it is the common one. Windows to leave out are looked up at each
// grab, so a window that moves onto the area is left out from then on. Use it on one
// thread at a time.
class ScreenGrabber {
public:
    // Fails when the display cannot be opened or the area is not on the screen.
    static Result<ScreenGrabber> open(GrabRequest request);
    ~ScreenGrabber();
    ScreenGrabber(ScreenGrabber&&) noexcept;
    ScreenGrabber& operator=(ScreenGrabber&&) = delete;

    // Fails with the X error's text.
    Result<FrameView> grab();

    struct State;

private:
    explicit ScreenGrabber(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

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
