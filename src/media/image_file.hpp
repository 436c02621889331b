#pragma once

#include "core/image.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace velmox_media {

enum class Orientation {
    AsStored, // the pixels as the file stores them
    Upright,  // the file's orientation tag applied
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(PixelSize const&) const = default;
};

// The natural size of the file's first image, turned as `orientation` says, without
// decoding its pixels. Fails with "could not read image …: <library text>".
velmox::Result<PixelSize> read_image_size(std::filesystem::path const& path, Orientation orientation);

// Decodes the file's first image as 8-bit sRGB with alpha, stretched to `size` when one
// is given (the aspect ratio is not kept). Only local files are read, through the
// image library's trusted loaders. Fails with "could not read image …: <library text>".
velmox::Result<velmox_core::Image> read_image(std::filesystem::path const& path, Orientation orientation, std::optional<PixelSize> size = std::nullopt);

// The image in Cairo's ARGB32 layout: premultiplied, one native-endian word a pixel,
// rows packed.
std::vector<std::uint32_t> premultiplied_argb(velmox_core::Image const& image);

}
