// libFuzzer target for the scrolling capture's overlap search, which reads the pixels of
// whatever the scrolled page shows: two frames of any content and small size either fail
// with a message or align at a shift inside the searched range, and the sticky-band check
// reads only inside the frames. The first two bytes choose the frames' width and height. A
// search compares about height x height x width pixels, so most frames are small; a few are
// tall and narrow or wide and short, large enough that the search steps over shifts, rows or
// columns.

#include "core/capture/scrolling/alignment.hpp"
#include "core/fuzz/check.hpp"
#include "core/image.hpp"

#include <cstdint>
#include <optional>

using namespace velmox_core::capture::scrolling;
using velmox_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 3)
        return 0;
    std::uint32_t width = 1 + data[0] / 8 % 12;
    std::uint32_t height = 1 + data[1] % 28;
    if (data[0] % 8 == 0) {
        width = 1 + data[0] / 8 % 4;
        height = 360 + 4 * (data[1] % 32);
    } else if (data[0] % 8 == 1) {
        width = 100 + 4 * (data[0] / 8 % 32);
        height = 1 + data[1] % 10;
    }
    std::optional<RowDirection> const established = data[2] % 3 == 0 ? std::nullopt
        : data[2] % 3 == 1                                             ? std::optional(RowDirection::Below)
                                                                       : std::optional(RowDirection::Above);
    data += 3;
    size -= 3;
    // The input's bytes are the two frames' pixels, repeated to fill them.
    auto const frame = [&](std::size_t start) {
        auto image = velmox_core::Image::blank(width, height);
        for (std::size_t i = 0; i < image.pixels.size() && size > 0; ++i)
            image.pixels[i] = data[(start + i) % size];
        return read_frame_pixels(std::move(image)).value();
    };
    auto const previous = frame(0);
    auto const next = frame(size / 2);

    auto const alignment = find_alignment(previous, next, established);
    if (!alignment) {
        check(!alignment.error().message.empty());
        return 0;
    }
    check(alignment->offset > 0 && alignment->offset < height);
    check(alignment->score >= 0 && alignment->score <= 1);
    if (established)
        check(alignment->direction == *established);
    (void)seam_is_sticky(previous, next, *alignment);
    return 0;
}
