/*
 * Encodes an RGBA image to a file in memory through libvips. The pixels are wrapped, reduced to
 * the channels the format needs, and passed to the saver; libvips evaluates lazily, so the
 * caller's pixels must stay alive until the save returns.
 */
#include "core/encode/vips_still.hpp"

#include "core/encode/vips.hpp"

#include <fmt/format.h>
#include <vips/vips.h>

namespace velmox_core::encode {

using velmox::fail;
using velmox::Result;

// Operation names used to look up whether an encoder exists; each must match the function save()
// calls for that format.
static char const* saver(StillFormat format)
{
    switch (format) {
    case StillFormat::Png:
        return "pngsave_buffer";
    case StillFormat::Jpeg:
        return "jpegsave_buffer";
    case StillFormat::Heic:
        return "heifsave_buffer";
    case StillFormat::Tiff:
        return "tiffsave_buffer";
    }
    return "";
}

// Alpha sits at bytes 3, 7, 11 and so on; one value below 255 makes the image translucent.
static bool is_opaque(Image const& image)
{
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255)
            return false;
    }
    return true;
}

static int save(VipsImage* image, StillFormat format, void** buffer, size_t* length)
{
    switch (format) {
    case StillFormat::Png:
        return vips_pngsave_buffer(image, buffer, length, "strip", TRUE, nullptr);
    case StillFormat::Jpeg:
        return vips_jpegsave_buffer(image, buffer, length, "strip", TRUE, nullptr);
    case StillFormat::Heic:
        return vips_heifsave_buffer(image, buffer, length, "strip", TRUE, nullptr);
    case StillFormat::Tiff:
        return vips_tiffsave_buffer(image, buffer, length, "strip", TRUE, nullptr);
    }
    return -1;
}

Result<std::vector<std::uint8_t>> encode_with_vips(Image const& image, StillFormat format)
{
    TRY(vips::ensure_started());
    // The lookup needs libvips started, because starting it registers the operations.
    if (vips_type_find("VipsOperation", saver(format)) == 0)
        return fail(fmt::format("no ImageIO encoder for {}", type_identifier(format)));

    auto const finalize_error = [&](std::string cause) {
        return fail(fmt::format("ImageIO failed to finalize the {} encode", short_name(format)), velmox::Error { std::move(cause), {} });
    };
    // Has to precede wrap(), which casts both sides to int.
    if (image.width > std::uint32_t(VIPS_MAX_COORD) || image.height > std::uint32_t(VIPS_MAX_COORD))
        return finalize_error(fmt::format("image of {}x{} pixels is too large", image.width, image.height));
    auto wrapped = vips::wrap(image);
    if (!wrapped)
        return finalize_error(wrapped.error().full());
    vips::ImagePtr input = std::move(*wrapped);

    VipsImage* raw = nullptr;
    // Opacity is tested first, so an opaque JPEG just drops its alpha band and only a translucent
    // one is flattened. Other translucent formats keep four bands.
    if (is_opaque(image)) {
        if (vips_extract_band(input.get(), &raw, 0, "n", 3, nullptr) != 0)
            return finalize_error(vips::take_error());
        // The new image holds its own reference to its source, so releasing ours is fine.
        input.reset(raw);
    } else if (format == StillFormat::Jpeg) {
        if (vips_flatten(input.get(), &raw, nullptr) != 0)
            return finalize_error(vips::take_error());
        input.reset(raw);
    }

    void* buffer = nullptr;
    size_t length = 0;
    if (save(input.get(), format, &buffer, &length) != 0)
        return finalize_error(vips::take_error());
    auto const* bytes = static_cast<std::uint8_t const*>(buffer);
    // The buffer belongs to GLib's allocator, so the bytes are copied out before g_free.
    std::vector<std::uint8_t> encoded(bytes, bytes + length);
    g_free(buffer);
    return encoded;
}

}
