#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// Reading back the GIFs the engine writes: the file's blocks, and its frames as a
// player composes them (decoded by FFmpeg).
namespace velmox_media::test {

struct GifStructure {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint16_t> loop_count; // none: no loop block
    std::vector<std::uint16_t> delays;      // one per frame, hundredths of a second
};

GifStructure read_gif_structure(std::filesystem::path const& path);

std::vector<velmox_core::Image> decode_gif_frames(std::filesystem::path const& path);

// Writes a PNG of `width` × `height` whose four quadrants are red, green, blue and white.
void write_quadrants_png(std::filesystem::path const& path, int width, int height);

}
