#pragma once

#include "core/image.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core::encode {

// A PNG of the image: RGB when every pixel is opaque, RGBA otherwise, 8 bits a sample, no
// metadata. Rows are filtered as suits the pixels and deflated on every processor. Fails
// with "image is empty" or when the pixels do not match the size. Any thread.
velmox::Result<std::vector<std::uint8_t>> encode_png(Image const& image);

// The image a PNG holds, of any colour type and depth. Fails with "could not decode PNG" and
// the decoder's text. Any thread.
velmox::Result<Image> decode_png(std::span<std::uint8_t const> png);

}
