#pragma once

#include "core/video/native.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmox_core::gif {

struct GifOptions {
    std::optional<std::uint32_t> width; // the largest output width
    std::uint32_t fps = 15;
    std::uint32_t loops = 0; // 0 loops forever, n plays n times
};

// Turns a whole recording into an animated GIF, unfiltered, and returns its path. Fails
// as video::export_ does. Any thread; blocks until the engine has finished.
velmox::Result<std::filesystem::path> from_video(video::Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, GifOptions const& options);

}
