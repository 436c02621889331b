/*
 * Records the pointer's movement, clicks and scrolling as a list of timed events, with positions
 * relative to the main display's corner. Events arrive two ways: a monitor's handler appends them
 * as they are dispatched, and sample() adds the current position between them. Both append to one
 * shared vector, which stop() takes and returns thinned. When tracking can't start, the recorder
 * still exists but yields fewer events or none, so callers get a warning in the log and not an
 * error.
 */
#include "core/pointer/recorder.hpp"

#include "core/appkit.hpp"
#include "core/display.hpp"
#include "platform/display_list.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"
#include "platform/pointer_monitor.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace velmox_core::pointer {

namespace platform = velmox::platform;
namespace log = velmox::log;
using Clock = std::chrono::steady_clock;

static constexpr char const* log_target = "velmox_core::pointer";

struct Recorder::State {
    std::optional<platform::PointerMonitor> monitor;
    Clock::time_point start;
    // Shared with the monitor's handler; both run on the main thread.
    std::shared_ptr<std::vector<Event>> events = std::make_shared<std::vector<Event>>();
    // The main display's top-left corner in root pixels: global points start there.
    platform::RootPoint origin;
    // Set only when start() ran on the main thread; while false, sample() does nothing.
    bool enabled = false;

    double seconds() const { return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count()); }
};

// Falls back to the default point when the monitors can't be listed or none is the main one. With
// a main display at x 1920, a root x of 2000 is recorded as 80.
static platform::RootPoint main_display_origin()
{
    auto monitors = platform::list_monitors();
    if (!monitors)
        return {};
    auto const* main = display::main_monitor(*monitors);
    if (!main)
        return {};
    return { double(main->bounds.x), double(main->bounds.y) };
}

static EventKind kind_of(platform::PointerAction action)
{
    switch (action) {
    case platform::PointerAction::Down:
        return EventKind::Down;
    case platform::PointerAction::Up:
        return EventKind::Up;
    case platform::PointerAction::Scroll:
        return EventKind::Scroll;
    case platform::PointerAction::Move:
        return EventKind::Move;
    }
    // Reached only by a value outside the enumerators, which then counts as plain movement.
    return EventKind::Move;
}

Recorder::Recorder(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defaulted here because destroying the unique_ptr needs State to be complete, which it is only in
// this file.
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

Recorder Recorder::start()
{
    auto state = std::make_unique<State>();
    state->enabled = platform::is_main_thread();
    if (state->enabled)
        appkit::finish_launching_once();
    else
        log::warn(log_target, "pointer tracking needs the main thread; cursor effects unavailable");
    state->start = Clock::now();
    if (!state->enabled)
        return Recorder(std::move(state));
    // Must be set before the handler is installed, which subtracts it from each position.
    state->origin = main_display_origin();

    auto monitor = platform::PointerMonitor::open();
    if (!monitor) {
        log::warn(log_target, "could not install a pointer monitor; cursor effects will be unavailable: {}", monitor.error().full());
        return Recorder(std::move(state));
    }
    // The handler keeps this address. It stays valid when the Recorder is moved, since only the
    // unique_ptr changes hands and the State stays where it is.
    auto* raw = state.get();
    auto watched = monitor->watch([raw, events = state->events](platform::PointerAction action, std::optional<platform::RootPoint> where) {
        // Without a position (the pointer left the screen) the click still counts, where the
        // pointer was last seen.
        auto last = events->empty() ? Event {} : events->back();
        double x = where ? where->x - raw->origin.x : last.x;
        double y = where ? where->y - raw->origin.y : last.y;
        events->push_back({ raw->seconds(), x, y, kind_of(action) });
    });
    if (!watched)
        log::warn(log_target, "could not install a pointer monitor; cursor effects will be unavailable: {}", watched.error().full());
    // Kept even without events: sampling reads the position over its connection.
    state->monitor.emplace(std::move(*monitor));
    return Recorder(std::move(state));
}

void Recorder::sample()
{
    // The state is null once the recorder has been moved from; the monitor is missing when it
    // could not be opened.
    if (!m_state || !m_state->enabled || !m_state->monitor)
        return;
    // Events that came in since the last turn of the event loop go first, in order.
    m_state->monitor->dispatch_pending();
    auto where = m_state->monitor->position();
    if (!where)
        return;
    double t = m_state->seconds();
    double x = where->x - m_state->origin.x;
    double y = where->y - m_state->origin.y;
    auto& events = *m_state->events;
    if (!events.empty()) {
        auto const& last = events.back();
        // Skips a sample only when it is both near and recent. After an event at 2.0 s, half a
        // pixel of movement at 2.3 s is dropped, but at 2.5 s even a still pointer is recorded.
        if (std::hypot(x - last.x, y - last.y) < 1 && t - last.t < 0.5)
            return;
    }
    events.push_back({ t, x, y, EventKind::Move });
}

Track Recorder::stop() &&
{
    Track raw;
    if (m_state) {
        // Waiting events are delivered before the monitor closes, or the last clicks would be
        // lost.
        if (m_state->monitor)
            m_state->monitor->dispatch_pending();
        m_state->monitor.reset();
        raw.events = std::exchange(*m_state->events, {});
    }
    log::info(log_target, "pointer track: {} raw samples", raw.events.size());
    return raw.thin(0.033, 3);
}

}
