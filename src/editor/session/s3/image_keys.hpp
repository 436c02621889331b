#pragma once

#include <string_view>

namespace velmox_editor::session::s3 {

// Whether an object key or file name ends in the extension of an image the library can
// import (bmp, gif, ico, jpg, jpeg, png, tga, tif, tiff, avif, heic, heif, webp; any letter
// case). Only the part after the last "/" counts. Any thread.
bool is_supported_image_key(std::string_view key);

}
