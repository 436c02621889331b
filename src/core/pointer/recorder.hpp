#pragma once

#include "core/pointer/track.hpp"

#include <memory>

namespace velmox_core::pointer {

// Gathers the pointer's moves, clicks and scrolls while a recording runs, in global
// display points. It records only when started on the main thread, whose event loop must
// turn (pump_appkit_for) for clicks to arrive; elsewhere it stays empty and says why in the
// log. Dropping it stops watching the pointer.
class Recorder {
public:
    // Never fails: without the main thread or a way to watch the pointer it records what it
    // can (nothing, or the samples) and logs a warning.
    static Recorder start();
    ~Recorder();
    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) noexcept;

    // Records where the pointer is now, unless it rests within a point of the last event
    // and that event is less than half a second old. Called after each slice of event
    // pumping.
    void sample();

    // Stops watching and returns the track, thinned to about 30 moves a second.
    Track stop() &&;

    struct State;

private:
    explicit Recorder(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
