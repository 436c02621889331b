#pragma once

#include <chrono>

namespace velmox_core::capture {

// Runs the calling thread's event loop until `duration` has passed, in slices of at most
// 5 ms; returns at the deadline and not before, however many sources fire. A zero or
// negative duration returns at once.
void pump_for(std::chrono::nanoseconds duration);

// On the main thread, receives and dispatches the application's events until `duration` has
// passed; elsewhere the same as pump_for.
void pump_appkit_for(std::chrono::nanoseconds duration);

// The longest single wait of pump_for and of a completion wait.
inline constexpr std::chrono::milliseconds pump_slice { 5 };

// One slice of the calling thread's event loop: at most pump_slice, less when `remaining`
// is shorter.
void pump_slice_of(std::chrono::nanoseconds remaining);

}
