#pragma once

#include "core/encode/still.hpp"

namespace velmox_core::encode {

// encode_still's work for every format through libvips, in the VelmoxImaging module. Fails
// with "no ImageIO encoder for {type}" when libvips cannot write the format, or "ImageIO
// failed to finalize the {name} encode: {cause}". Any thread.
velmox::Result<std::vector<std::uint8_t>> encode_with_vips(Image const& image, StillFormat format);

}
