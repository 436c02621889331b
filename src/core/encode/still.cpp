/*
 * Selects the encoder for a still image and holds the table of format names. PNG goes to the
 * built-in encoder, the other formats to libvips, whose code in turn calls the name functions here
 * for its error messages.
 */
#include "core/encode/still.hpp"

#include "core/encode/png.hpp"
#include "core/encode/vips_still.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmox_core::encode {

using velmox::fail;
using velmox::Result;

namespace {

// Both views refer to string literals, so they stay valid after the struct is gone.
struct FormatInfo {
    std::string_view type_identifier;
    std::string_view short_name;
};

FormatInfo info(StillFormat format)
{
    switch (format) {
    case StillFormat::Png:
        return { "public.png", "png" };
    case StillFormat::Jpeg:
        return { "public.jpeg", "jpg" };
    case StillFormat::Heic:
        return { "public.heic", "heic" };
    case StillFormat::Tiff:
        return { "public.tiff", "tiff" };
    }
    // Reached only by a value outside the enumerators.
    return { "public.data", "data" };
}

}

std::string_view type_identifier(StillFormat format)
{
    return info(format).type_identifier;
}

std::string_view short_name(StillFormat format)
{
    return info(format).short_name;
}

Result<std::vector<std::uint8_t>> encode_still(Image const& image, StillFormat format)
{
    // PNG, the format of every capture, is written here without libvips, so that capturing
    // does not load the imaging module.
    if (format == StillFormat::Png) {
        // The encoder's own error becomes the cause under the same message the libvips path uses.
        auto png = encode_png(image);
        if (!png)
            return fail(fmt::format("ImageIO failed to finalize the {} encode", short_name(format)), std::move(png).error());
        return png;
    }
    return encode_with_vips(image, format);
}

}
