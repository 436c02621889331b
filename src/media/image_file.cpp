/*
 * Reads image files through libvips and turns them into RGBA bytes, or into the premultiplied
 * words that Cairo draws from. Both readers begin at open_image, which checks the canvas size and
 * applies the orientation. read_image then sends the image through a Pipeline of conversions;
 * libvips mostly just records these, and the pixels are worked out when the result is written to
 * memory. A failed step ends the read with an error built from libvips' error buffer.
 */
#include "media/image_file.hpp"

#include "core/encode/vips.hpp"
#include "core/text/unicode.hpp"

#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <vips/vips.h>

namespace velmox_media {

namespace {

using velmox_core::vips::ImagePtr;

velmox::Error vips_failure(std::filesystem::path const& path)
{
    // The buffer belongs to libvips, so its text is copied before vips_error_clear empties it.
    // Without the clearing, the same text would turn up again in the next failure's message.
    std::string cause = vips_error_buffer();
    vips_error_clear();
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' '))
        cause.pop_back();
    if (cause.empty())
        cause = "unknown image library error";
    return velmox::Error { fmt::format("could not read image {}", velmox_core::text::to_utf8_lossy(path.native())), { cause } };
}

velmox::Result<ImagePtr> open_image(std::filesystem::path const& path, Orientation orientation)
{
    // One start for the whole process, with untrusted loaders blocked: the files come from
    // requests.
    if (auto started = velmox_core::vips::ensure_started(); !started)
        return std::unexpected(velmox::Error { fmt::format("could not read image {}", velmox_core::text::to_utf8_lossy(path.native())), { started.error().full() } });
    // Sequential access would refuse the stretch below for some formats; random access
    // decodes once and keeps the pixels.
    ImagePtr image(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_RANDOM, nullptr));
    if (!image)
        return std::unexpected(vips_failure(path));
    // A small file can claim a huge canvas: refuse it before any pixel is decoded.
    if (std::uint64_t(vips_image_get_width(image.get())) * std::uint64_t(vips_image_get_height(image.get())) > velmox_core::vips::max_pixels)
        return std::unexpected(velmox::Error { fmt::format("could not read image {}", velmox_core::text::to_utf8_lossy(path.native())), { "the image is too large" } });
    if (orientation == Orientation::AsStored)
        return image;
    VipsImage* upright = nullptr;
    if (vips_autorot(image.get(), &upright, nullptr))
        return std::unexpected(vips_failure(path));
    return ImagePtr(upright);
}

// Each step replaces the image with its result, or fails with the library's text.
class Pipeline {
public:
    Pipeline(ImagePtr image, std::filesystem::path const& path)
        : m_image(std::move(image))
        , m_path(path)
    {
    }

    template<typename Step>
    velmox::Result<void> then(Step step)
    {
        VipsImage* out = nullptr;
        if (step(m_image.get(), &out))
            return std::unexpected(vips_failure(m_path));
        // This drops the pipeline's reference to the previous image. The new one stays usable
        // because libvips keeps an operation's inputs alive for as long as its output needs them.
        m_image.reset(out);
        return {};
    }

    VipsImage* get() const { return m_image.get(); }

private:
    ImagePtr m_image;
    // Held by reference, so the path must outlive the pipeline.
    std::filesystem::path const& m_path;
};

}

velmox::Result<PixelSize> read_image_size(std::filesystem::path const& path, Orientation orientation)
{
    auto image = TRY(open_image(path, orientation));
    // A photo stored as 4000 by 3000 with a quarter-turn tag gives 3000 by 4000 for Upright and
    // 4000 by 3000 for AsStored.
    return PixelSize { std::uint32_t(vips_image_get_width(image.get())), std::uint32_t(vips_image_get_height(image.get())) };
}

velmox::Result<velmox_core::Image> read_image(std::filesystem::path const& path, Orientation orientation, std::optional<PixelSize> size)
{
    auto opened = TRY(open_image(path, orientation));
    Pipeline image(std::move(opened), path);
    TRY(image.then([](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr); }));
    // The steps below count on an alpha band: premultiplying needs it, and the last step takes
    // bands 0 to 3. An image without one becomes opaque.
    if (!vips_image_hasalpha(image.get()))
        TRY(image.then([](VipsImage* in, VipsImage** out) { return vips_bandjoin_const1(in, out, 255.0, nullptr); }));
    if (size && (std::uint32_t(image.get()->Xsize) != size->width || std::uint32_t(image.get()->Ysize) != size->height)) {
        // The two scales are independent: 400 by 300 stretched to 200 by 200 gives 0.5 across and
        // about 0.667 down.
        double const horizontal = double(size->width) / image.get()->Xsize;
        double const vertical = double(size->height) / image.get()->Ysize;
        // Resampling colour beside transparent pixels would bleed their hidden colour in.
        TRY(image.then([](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }));
        TRY(image.then([&](VipsImage* in, VipsImage** out) { return vips_resize(in, out, horizontal, "vscale", vertical, nullptr); }));
        TRY(image.then([](VipsImage* in, VipsImage** out) { return vips_unpremultiply(in, out, nullptr); }));
        // Rounding may leave the result a pixel off the asked size.
        TRY(image.then([&](VipsImage* in, VipsImage** out) { return vips_embed(in, out, 0, 0, int(size->width), int(size->height), "extend", VIPS_EXTEND_COPY, nullptr); }));
    }
    // The premultiplied path works in floating point, so the values are brought back to bytes
    // here, clipped to 0 to 255.
    TRY(image.then([](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }));
    TRY(image.then([](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); }));

    velmox_core::Image result = velmox_core::Image::blank(std::uint32_t(image.get()->Xsize), std::uint32_t(image.get()->Ysize));
    std::size_t length = 0;
    std::unique_ptr<void, decltype(&g_free)> bytes(vips_image_write_to_memory(image.get(), &length), g_free);
    // Decoding errors can first show up here, as a null buffer. The length check keeps the copy
    // below within the blank image's pixels.
    if (!bytes || length != result.pixels.size())
        return std::unexpected(vips_failure(path));
    std::memcpy(result.pixels.data(), bytes.get(), length);
    return result;
}

std::vector<std::uint32_t> premultiplied_argb(velmox_core::Image const& image)
{
    std::vector<std::uint32_t> pixels(std::size_t(image.width) * image.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        auto const* p = image.pixels.data() + i * 4;
        std::uint32_t const alpha = p[3];
        // Adding 127 rounds to the nearest value: 200 at alpha 128 is 25727 / 255, which gives
        // 100. The result cannot exceed alpha, so each channel stays inside its own byte of the
        // word.
        auto premultiply = [alpha](std::uint32_t value) { return (value * alpha + 127) / 255; };
        pixels[i] = alpha << 24 | premultiply(p[0]) << 16 | premultiply(p[1]) << 8 | premultiply(p[2]);
    }
    return pixels;
}

}
