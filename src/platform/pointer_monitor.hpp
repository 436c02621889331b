#pragma once

#include "platform/error.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velmox::platform {

enum class PointerAction {
    Move,   // the pointer moved, with or without a button held
    Down,   // the left or right button was pressed
    Up,     // the left button was released
    Scroll, // a wheel or trackpad scroll step, in any direction
};

// A position in X root-window pixels.
struct RootPoint {
    double x = 0;
    double y = 0;

    bool operator==(RootPoint const&) const = default;
};

// Watches $DISPLAY's pointer over an X connection of its own. Not thread-safe: use it, and
// receive its events, on the thread that opened it, normally the main thread.
class PointerMonitor {
public:
    // Fails when the display cannot be opened.
    static Result<PointerMonitor> open();
    ~PointerMonitor();
    PointerMonitor(PointerMonitor&&) noexcept;
    PointerMonitor& operator=(PointerMonitor&&) = delete;

    // Where the pointer is now; none when the server does not say (the pointer is on
    // another screen of the display, or the connection broke).
    std::optional<RootPoint> position();

    // The handler is called with the pointer's position read when the event is handled (raw
    // events carry no position of their own), for every pointer move, left or right press,
    // left release and scroll step of any device, whichever window has the pointer. Events
    // arrive on the main thread while the application's event loop runs, and whenever
    // dispatch_pending is called. Fails off the main thread, when the server lacks XInput
    // 2.2, or when watching is already on.
    using Handler = std::function<void(PointerAction, std::optional<RootPoint>)>;
    Result<void> watch(Handler handler);

    // Hands the events received so far to the handler at once, in their order.
    void dispatch_pending();

    struct State;

private:
    explicit PointerMonitor(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
