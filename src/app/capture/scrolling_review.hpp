#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <string>

namespace velmox_core::capture::scrolling {
struct ScrollingCapture;
}

// The review of a finished scrolling capture: the whole stitched page with its seams marked,
// before anything is saved.
namespace velmox::capture {

// Shows the preview with the seam rules in a modal dialog and waits for the user. True when
// they chose "Continue to Editor"; "Discard", Escape or closing the dialog is false. Fails
// with "scrolling capture review must run on the main thread", or when there is no display
// to show it on. Main thread.
Result<bool> review_scrolling_capture(velmox_core::capture::scrolling::ScrollingCapture const& capture);

// The preview is shown this many points wide, and at least review_min_height high.
inline constexpr double review_width = 560;
inline constexpr double review_min_height = 480;

// The preview's height for a stitched image of `width` × `height` pixels: the height at
// review_width, but at least review_min_height. A zero width counts as one pixel.
double review_preview_height(std::uint32_t width, std::uint32_t height);

// The dialog's explanation below its title.
std::string review_explanation(std::uint64_t segments, std::uint64_t seams, bool has_sticky);

}
