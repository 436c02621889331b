#pragma once

#include <string_view>

namespace velmox_editor::session::s3 {

// Whether an object key or file name names an image the library can take: the extension after
// the last "." of its last "/"-separated part, in any ASCII case, is one of bmp, gif, ico, jpg,
// png, tga, tif, avif, heic, heif, jpeg, tiff or webp. A name without a dot, or ending in one,
// is not. Pure; any thread.
bool is_supported_image_key(std::string_view key);

}
