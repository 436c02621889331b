#pragma once

#include "core/display.hpp"

#include <cstdint>
#include <vector>

namespace velmox_core::record {

enum class VideoCodec { H264, Hevc };
enum class Container { Mp4, Mov };

// "H264", "Hevc", "Mp4", "Mov": the variants' names in messages.
char const* variant_name(VideoCodec codec);
char const* variant_name(Container container);

// What a recording takes.
struct RecordRequest {
    std::vector<std::uint32_t> excluded_window_ids; // windows left out of the movie
    display::Rect rect;                             // global points
    std::uint32_t fps = 30;                         // 0 and 1 both mean one frame a second at most
    bool shows_cursor = true;
    bool captures_audio = false; // the system's audio (what the speakers play)
    VideoCodec codec = VideoCodec::H264;
    Container container = Container::Mp4;
};

}
