#pragma once

#include "core/image.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <memory>
#include <string>

typedef struct _VipsImage VipsImage;

// The one place libvips is started and wrapped for the still-image modules (encoding,
// thumbnails, text recognition).
namespace velmox_core::vips {

// Images larger than this are refused before any pixel is decoded: a small file can
// claim a huge canvas, and thumbnails of imports are made from files we did not write.
inline constexpr std::uint64_t max_pixels = 256ull * 1024 * 1024;

// Starts libvips once per process (safe from any thread); fails with the library's
// text when it cannot start.
velmox::Result<void> ensure_started();

struct ImageDeleter {
    void operator()(VipsImage*) const; // g_object_unref
};
using ImagePtr = std::unique_ptr<VipsImage, ImageDeleter>;

// Takes and clears libvips' per-thread error text ("unknown error" when it is empty).
std::string take_error();

// Refuses an image whose header claims more than `max_pixels` pixels.
velmox::Result<void> check_pixel_limit(VipsImage* image);

// Converts any decoded image (grey, RGB, CMYK, 16-bit, with or without alpha) into
// 8-bit sRGB RGBA with straight alpha.
velmox::Result<Image> to_rgba(VipsImage* image);

// Wraps the pixels of `image` without copying; the Image must outlive the result.
velmox::Result<ImagePtr> wrap(Image const& image);

}
