#pragma once

#include "core/image.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// Small upright PNG previews of stills and recordings, and a recording's displayed
// size. Every function is synchronous, keeps no state and may run on any thread.
namespace velmox_core::thumbnail {

struct GeneratedThumbnail {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct VideoDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(VideoDimensions const&) const = default;
};

// A thumbnail of pixels in memory, as generate_still_bytes makes of an encoded image: no side
// longer than `max_dimension`, never enlarged, the pixels averaged over the area each one
// covers. Fails with "thumbnail source is empty" or "thumbnail maximum dimension must be
// greater than zero". Needs no module. Any thread.
velmox::Result<GeneratedThumbnail> generate_still_image(Image const& image, std::uint32_t max_dimension);

// A thumbnail whose larger side is at most `max_dimension`, made from the full image
// (never from an embedded preview), turned upright by its EXIF orientation and never
// enlarged. Fails with "thumbnail source is empty", "thumbnail maximum dimension must be
// greater than zero", "ImageIO could not open the thumbnail source" (also for images
// above the pixel limit or of a kind that may not be opened), "ImageIO could not create a
// thumbnail", or the PNG encoder's failure.
velmox::Result<GeneratedThumbnail> generate_still_bytes(std::span<std::uint8_t const> bytes, std::uint32_t max_dimension);

// generate_still_bytes on a file's contents; failures are wrapped as "could not
// thumbnail {path}", a read failure is "could not read thumbnail source {path}".
velmox::Result<GeneratedThumbnail> generate_still(std::filesystem::path const& path, std::uint32_t max_dimension);

// The frame at 1.0 s (or the nearest one a shorter movie has), turned by the movie's
// display rotation and scaled down to fit max_dimension × max_dimension.
velmox::Result<GeneratedThumbnail> generate_video(std::filesystem::path const& path, std::uint32_t max_dimension);

// The size at which the movie is shown: a portrait recording reports its upright size.
velmox::Result<VideoDimensions> video_dimensions(std::filesystem::path const& path);

}
