/*
 * Plain arithmetic from a request's GIF settings to the sizes, counts and delays the writer takes;
 * results are held in range before they are narrowed, and only an excessive frame count is
 * refused.
 */
#include "media/gif_timing.hpp"

#include <algorithm>
#include <cmath>

namespace velmox_media {

// More frames than this would take days to render; a request asking for them is refused.
static constexpr double max_frame_count = 1e7;

PixelSize gif_output_size(PixelSize natural, std::optional<std::int64_t> max_width)
{
    if (!max_width || *max_width <= 0 || std::int64_t(natural.width) <= *max_width)
        return natural;
    // 1920 × 1080 limited to 640 gives a height of 360; 3000 × 10 limited to 100 would round to 0
    // and is raised to 1.
    double const height = std::round(double(natural.height) * double(*max_width) / double(natural.width));
    return { std::uint32_t(*max_width), std::uint32_t(std::max(height, 1.0)) };
}

double gif_frame_rate(GifSpec const& gif)
{
    return std::max(double(gif.fps), 1.0);
}

std::optional<std::int64_t> gif_frame_count(double fps, double played_seconds)
{
    double const frames = std::ceil(fps * played_seconds);
    // NaN compares false with everything, so it needs its own test before the cast below.
    if (std::isnan(frames) || frames < 1)
        return 1;
    if (frames > max_frame_count)
        return std::nullopt;
    return std::int64_t(frames);
}

std::uint16_t gif_delay_centiseconds(double fps)
{
    // 30 frames a second gives 3.33, stored as 3.
    return std::uint16_t(std::clamp(std::round(100.0 / fps), 1.0, 65535.0));
}

std::optional<std::uint16_t> gif_loop_count(LoopSpec const& looping)
{
    switch (looping.mode) {
    case LoopMode::Forever:
    case LoopMode::PingPong:
        return 0;
    case LoopMode::Times:
        // Three plays are one showing and two repeats, so 3 gives 2.
        if (looping.count >= 2)
            return std::uint16_t(std::min<std::int64_t>(looping.count - 1, 65535));
        return std::nullopt;
    case LoopMode::Once:
        return std::nullopt;
    }
    return std::nullopt;
}

}
