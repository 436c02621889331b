#pragma once

#include "platform/error.hpp"
#include "platform/screen_geometry.hpp"

#include <cstdint>
#include <vector>

namespace velmox::platform {

// One monitor of the X screen.
struct Monitor {
    std::uint32_t id = 0; // the RandR monitor's name atom: stable while the server runs
    ScreenRect bounds;
    bool primary = false;

    bool operator==(Monitor const&) const = default;
};

// The active RandR monitors of $DISPLAY's default screen in the server's order. A server
// without RandR monitors yields the whole screen as one monitor (its id the root window).
// Fails when the display cannot be opened. Any thread.
Result<std::vector<Monitor>> list_monitors();

}
