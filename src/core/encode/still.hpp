#pragma once

#include "core/image.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmox_core::encode {

// The still formats `encode_still` writes.
enum class StillFormat {
    Png,
    Jpeg,
    Heic,
    Tiff,
};

// The uniform type identifier of a format ("public.png"), named in messages about a
// missing encoder.
std::string_view type_identifier(StillFormat format);
// The short name of a format ("png", "jpg", "heic", "tiff").
std::string_view short_name(StillFormat format);

// Encodes `image` as a file of `format` with the encoder's defaults and no metadata.
// A fully opaque image is written without an alpha channel; JPEG, which has none,
// gets a translucent image flattened onto black. Fails with "no ImageIO encoder for
// public.heic" when libvips was built without that encoder, and with "ImageIO failed to
// finalize the {short name} encode" (libvips' text as the cause) when encoding fails.
// Any thread may call it.
velmox::Result<std::vector<std::uint8_t>> encode_still(Image const& image, StillFormat format);

}
