#pragma once

#include "platform/error.hpp"
#include "platform/screen_geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmox::platform {

// One top-level window. Title and application come from the window's owner, another
// client: they are cleaned to valid UTF-8 without control characters and cut to a sane length.
struct TopLevelWindow {
    std::uint32_t id = 0; // the client window (inside the window manager's frame, if any)
    ScreenRect frame;     // in root pixels, including the frame's decorations and border
    std::optional<std::string> title;
    std::optional<std::string> application;
    bool viewable = false; // mapped, and every ancestor mapped

    bool operator==(TopLevelWindow const&) const = default;
};

// The top-level windows of $DISPLAY, front window first: the window manager's clients
// (_NET_CLIENT_LIST_STACKING) when it publishes them, otherwise every input-output child of
// the root window. Windows that vanish while being read are left out. Fails only when the
// display cannot be opened. Any thread.
Result<std::vector<TopLevelWindow>> list_windows();

// Text from another client made safe to show and log: invalid UTF-8 becomes U+FFFD, line
// breaks and tabs become spaces, other control characters are dropped, and the text is cut
// at a character boundary to at most `max_bytes`.
std::string clean_foreign_text(std::string_view bytes, std::size_t max_bytes = 1024);

}
