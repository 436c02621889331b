#pragma once

#include "media/image_file.hpp"
#include "media/request.hpp"

#include <cstdint>
#include <optional>

// Sizes, frame counts, delays and loop behaviour shared by the GIF export of a recording
// and the animation of a still.
namespace velmox_media {

// The frame size for a source of `natural` size under the GIF's largest width: narrowed
// to the width (height in proportion, rounded half away from zero, at least 1) when
// wider, never enlarged. A width of zero or less means no limit.
PixelSize gif_output_size(PixelSize natural, std::optional<std::int64_t> max_width);

// Frames per second, at least 1.
double gif_frame_rate(GifSpec const& gif);

// ⌈fps × played seconds⌉, at least 1. None when the count is too large to write.
std::optional<std::int64_t> gif_frame_count(double fps, double played_seconds);

// The delay of every frame, 1 / fps, in the format's hundredths of a second (at least 1).
std::uint16_t gif_delay_centiseconds(double fps);

// The loop block's repetition count: 0 (endless) for "forever" and "ping_pong", count − 1
// for "times" with a count of 2 or more, and none (play once, no loop block) otherwise.
std::optional<std::uint16_t> gif_loop_count(LoopSpec const& looping);

}
