#pragma once

#include "editor/session/ports.hpp"

#include <chrono>

namespace velmox_editor::window {

inline constexpr std::chrono::milliseconds first_paint_load_limit { 5000 };
inline constexpr std::chrono::milliseconds first_paint_settle { 17 };
inline constexpr std::chrono::milliseconds first_paint_event_wait { 10 };

// Runs the platform's events until the page has loaded (at most 5 s), then 17 ms more so
// that it paints, so that the window never shows an empty frame. A page still loading at
// the limit logs "editor navigation did not finish before first-paint timeout" and the
// window is shown anyway. Main thread.
void prepare_editor_first_paint(session::PlatformPort& platform, session::WebViewPort const& web_view);

}
