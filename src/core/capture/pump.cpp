/*
 * Runs event loops until a steady-clock deadline. The remaining time is recomputed after every
 * pass, so a pass that ends early is followed by another.
 */
#include "core/capture/pump.hpp"

#include "platform/main_loop.hpp"

#include <algorithm>

namespace velmox_core::capture {

using Clock = std::chrono::steady_clock;
using velmox::platform::EventLoop;

void pump_slice_of(std::chrono::nanoseconds remaining)
{
    // With 12 ms remaining this waits at most 5 ms; with 3 ms, at most 3.
    velmox::platform::run_event_loop_once(EventLoop::CurrentThread, std::min<std::chrono::nanoseconds>(remaining, pump_slice));
}

void pump_for(std::chrono::nanoseconds duration)
{
    auto deadline = Clock::now() + duration;
    for (auto remaining = deadline - Clock::now(); remaining > remaining.zero(); remaining = deadline - Clock::now())
        pump_slice_of(remaining);
}

void pump_appkit_for(std::chrono::nanoseconds duration)
{
    if (!velmox::platform::is_main_thread())
        return pump_for(duration);
    auto deadline = Clock::now() + duration;
    // The application loop is given all the remaining time, not a 5 ms slice.
    for (auto remaining = deadline - Clock::now(); remaining > remaining.zero(); remaining = deadline - Clock::now())
        velmox::platform::run_event_loop_once(EventLoop::Application, remaining);
}

}
