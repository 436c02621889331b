#include "core/encode/vips.hpp"

#include <fmt/format.h>
#include <vips/vips.h>

namespace velmox_core::vips {

using velmox::fail;
using velmox::Result;

static Result<void> start()
{
    // libvips keeps process-wide state (its type system, thread pool and operation cache)
    // that must be set up once before any call, and it cannot be started twice. The media
    // functions are called from several worker threads, so the first of them starts it.
    if (VIPS_INIT("velmox") != 0)
        return fail(fmt::format("could not start libvips: {}", take_error()));
    // Stills come from the screen, from the screenshot folder and from S3: only the
    // loaders libvips considers safe for untrusted input may open them.
    vips_block_untrusted_set(TRUE);
    // The calls here never repeat an operation on the same input; caching would only
    // hold decoded pixels alive.
    vips_cache_set_max(0);
    return {};
}

Result<void> ensure_started()
{
    static Result<void> const started = start();
    return started;
}

void ImageDeleter::operator()(VipsImage* image) const
{
    g_object_unref(image);
}

std::string take_error()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (auto& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text.empty() ? std::string("unknown error") : text;
}

Result<void> check_pixel_limit(VipsImage* image)
{
    auto const pixels = std::uint64_t(vips_image_get_width(image)) * std::uint64_t(vips_image_get_height(image));
    if (pixels > max_pixels)
        return fail(fmt::format("image of {}x{} pixels is larger than the limit of {} pixels",
            vips_image_get_width(image), vips_image_get_height(image), max_pixels));
    return {};
}

Result<Image> to_rgba(VipsImage* input)
{
    VipsImage* raw = nullptr;
    if (vips_colourspace(input, &raw, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return fail(fmt::format("could not convert the image to sRGB: {}", take_error()));
    ImagePtr srgb(raw);
    if (vips_image_get_format(srgb.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(srgb.get(), &raw, nullptr) != 0)
            return fail(fmt::format("could not convert the image to 8 bits: {}", take_error()));
        srgb.reset(raw);
    }
    auto const bands = vips_image_get_bands(srgb.get());
    if (bands == 3) {
        if (vips_addalpha(srgb.get(), &raw, nullptr) != 0)
            return fail(fmt::format("could not add an alpha channel: {}", take_error()));
        srgb.reset(raw);
    } else if (bands > 4) {
        if (vips_extract_band(srgb.get(), &raw, 0, "n", 4, nullptr) != 0)
            return fail(fmt::format("could not drop extra channels: {}", take_error()));
        srgb.reset(raw);
    }

    size_t size = 0;
    void* memory = vips_image_write_to_memory(srgb.get(), &size);
    if (!memory)
        return fail(fmt::format("could not decode the image: {}", take_error()));
    Image image;
    image.width = std::uint32_t(vips_image_get_width(srgb.get()));
    image.height = std::uint32_t(vips_image_get_height(srgb.get()));
    auto const* bytes = static_cast<std::uint8_t const*>(memory);
    image.pixels.assign(bytes, bytes + size);
    g_free(memory);
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail("could not decode the image: unexpected pixel layout");
    return image;
}

Result<ImagePtr> wrap(Image const& image)
{
    if (image.empty())
        return fail("image is empty");
    if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return fail(fmt::format("image of {}x{} pixels holds {} bytes", image.width, image.height, image.pixels.size()));
    VipsImage* raw = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(),
        int(image.width), int(image.height), 4, VIPS_FORMAT_UCHAR);
    if (!raw)
        return fail(fmt::format("could not wrap the image: {}", take_error()));
    raw->Type = VIPS_INTERPRETATION_sRGB;
    return ImagePtr(raw);
}

}
