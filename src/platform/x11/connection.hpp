#pragma once

// Internal to velmox_platform: the only header that brings in Xlib.

#include "platform/error.hpp"

#include <X11/Xlib.h>
#include <memory>
#include <optional>
#include <string>

namespace velmox::platform::x11 {

// One Xlib connection, used by one call on the thread that opened it. X errors caused by
// requests on it are recorded (see take_error) instead of reaching Xlib's default handler,
// which would end the process: windows of other clients vanish at any moment, so errors
// like BadWindow are ordinary here.
class Connection {
public:
    // Opens $DISPLAY. Fails with the display name when it cannot be opened.
    static Result<Connection> open();
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(Connection const&) = delete;

    ::Display* display() const;
    ::Window root() const;
    int screen() const;

    // Whether the server went away; every call on the connection fails from then on.
    bool lost() const;

    // Waits for the server to handle every request sent so far, then returns the text of
    // the first X error raised since the last call (and forgets it), if any.
    std::optional<std::string> take_error();

    struct State;

private:
    explicit Connection(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

// Puts the process's X error handler on top: once when the first connection opens and
// again after the toolkit has installed its own. Any thread.
void install_error_handler();

// An interned atom, created when missing.
::Atom atom(Connection& connection, char const* name);

}
