#pragma once

#include "core/capture/scrolling/overlap.hpp"
#include "core/capture/still.hpp"
#include "core/display.hpp"
#include "core/image.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core::capture::scrolling {

// One accepted join.
struct ScrollSeam {
    std::uint64_t position = 0; // rows stitched before this seam's strip was added
    double score = 0;           // match fraction of the chosen offset
    bool sticky = false;        // a header or footer band stayed put while the content moved

    bool operator==(ScrollSeam const&) const = default;
};

struct ScrollingCapture {
    Image image;
    // The first capture's x, y and width, and the stitched height in points.
    display::Rect rect;
    double scale = 1.0;
    std::vector<ScrollSeam> seams;
    std::uint64_t segments = 0; // viewports stitched: seams + 1
    bool has_sticky = false;
    // The stitched image with a rule over every seam: cyan where verified, amber where sticky.
    Image review_image;
};

// What a scrolling capture needs from the screen. Called on the capturing thread only.
class ScrollSource {
public:
    virtual ~ScrollSource() = default;
    // Scrolls whatever is under (x, y), in global points, by `amount` pixel units; a
    // negative amount scrolls down, so the content moves up and new rows appear below.
    virtual velmox::Result<void> scroll(double x, double y, std::int32_t amount) = 0;
    // Waits while the page settles after a scroll, keeping the thread's event loop going.
    virtual void settle(std::chrono::milliseconds duration) = 0;
    // Captures the selection again, as the first viewport was captured.
    virtual velmox::Result<Image> read_viewport() = 0;
    // After each accepted seam: how many rows the last scroll moved the content. Lets a
    // source whose input moves in coarse steps size its next scroll.
    virtual void moved(std::uint64_t rows) { (void)rows; }
};

// The first viewport and where it came from.
struct FirstViewport {
    Image image;
    display::Rect rect;        // what was captured, in global points
    double scale = 1.0;        // pixels per point of its display
    display::Rect selection;   // what the user selected, in global points
};

// Scrolls the selection step by step, captures it after each step, verifies each join
// and stacks the new rows into one tall image, until the content stops moving. Fails,
// keeping nothing, when a join is ambiguous or cannot be verified, when the viewport
// changes size, when the content never moved, and past 60 segments, 100000 rows or
// 512 MiB of pixels.
velmox::Result<ScrollingCapture> capture_scrolling(FirstViewport first, ScrollSource& source);

// The same on the screen: scrolls with wheel clicks at the selection and reads each segment
// with capture_still and `request`, letting the page settle with pump_for. `first` was
// captured with `request`; `displays` is the current display list. Main thread.
velmox::Result<ScrollingCapture> capture_scrolling(StillCapture first, StillRequest const& request, std::span<display::DisplayInfo const> displays);

// The stitched height after adding `rows` more rows of `bytes_per_row` bytes each, or the
// failure when the page would pass 100000 rows or 512 MiB of pixels.
velmox::Result<std::uint64_t> grown_height(std::uint64_t stitched_height, std::uint64_t rows, std::uint64_t bytes_per_row);

// The stitched image with a 4-row rule over every seam.
velmox::Result<Image> render_review_image(Image const& stitched, std::vector<ScrollSeam> const& seams, RowDirection direction);

}
