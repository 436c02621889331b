/*
 * Runs images through encode_still and decodes the result with libvips to see what survived. PNG
 * must give back every pixel unchanged, while the test over several formats looks at the leading
 * signature and the decoded size. The decode helper turns the bytes back into an RGBA Image, so
 * results can be compared directly with the input. An empty image must come back as an error.
 */
#include "core/encode/still.hpp"

#include "core/encode/vips.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vips/vips.h>

namespace velmox_core::encode {
namespace {

Image decode(std::vector<std::uint8_t> const& bytes)
{
    // libvips reads from this memory without copying it, so bytes must outlive the VipsImage.
    VipsImage* raw = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    // A fatal ASSERT works only in functions returning void, so a failure is recorded here and an
    // empty image returned, which then fails the caller's comparison.
    EXPECT_NE(raw, nullptr) << vips::take_error();
    if (!raw)
        return {};
    vips::ImagePtr image(raw);
    auto rgba = vips::to_rgba(image.get());
    EXPECT_TRUE(rgba) << rgba.error().full();
    return rgba ? *rgba : Image {};
}

TEST(EncodeStill, PngKeepsEveryPixelWithAndWithoutAlpha)
{
    auto translucent = Image::blank(1, 1);
    std::ranges::copy(std::array<std::uint8_t, 4> { 200, 100, 50, 128 }, translucent.pixels.begin());
    auto opaque = Image::blank(3, 2);
    // Byte 3 of each pixel is alpha; the others wrap modulo 256, so byte 8 holds 296 - 256 = 40.
    for (std::size_t i = 0; i < opaque.pixels.size(); ++i)
        opaque.pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 37);
    for (auto const& image : { translucent, opaque }) {
        auto const png = encode_still(image, StillFormat::Png);
        ASSERT_TRUE(png) << png.error().full();
        EXPECT_EQ(decode(*png), image);
    }
}

TEST(EncodeStill, PngKeepsEveryPixelOfScreenSizedContent)
{
    // Large enough that the data is deflated in several pieces; flat blocks, noise and
    // transparency take different row filters.
    struct Case {
        char const* name;
        // std::function lets capturing and plain lambdas share one table. The capturing ones refer
        // to noise, which therefore has to be declared first.
        std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)> pixel;
    };
    // Keeps bits 13 to 20 of the mixed products: irregular between neighbours, yet identical on
    // every run.
    auto const noise = [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 2654435761u ^ y * 40503u) >> 13); };
    Case const cases[] = {
        { "flat blocks", [](std::uint32_t x, std::uint32_t y) { return std::array<std::uint8_t, 4> { std::uint8_t(x / 100 * 40), std::uint8_t(y / 100 * 60), 200, 255 }; } },
        { "opaque noise", [&](std::uint32_t x, std::uint32_t y) { return std::array<std::uint8_t, 4> { noise(x, y), std::uint8_t(x), std::uint8_t(y), 255 }; } },
        { "translucent noise", [&](std::uint32_t x, std::uint32_t y) { return std::array<std::uint8_t, 4> { std::uint8_t(y), noise(x, y), 90, noise(y, x) }; } },
    };
    for (auto const& c : cases) {
        auto image = Image::blank(700, 500);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x)
                std::ranges::copy(c.pixel(x, y), image.pixel(x, y));
        }
        auto const png = encode_still(image, StillFormat::Png);
        ASSERT_TRUE(png) << c.name << ": " << png.error().full();
        EXPECT_EQ(decode(*png), image) << c.name;
    }
}

TEST(EncodeStill, EveryFormatWritesItsOwnKindOfFile)
{
    auto image = Image::blank(64, 48);
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            auto* p = image.pixel(x, y);
            p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 5), p[2] = 90, p[3] = 255;
        }
    }
    struct Case {
        StillFormat format;
        std::string magic;
        std::size_t at;
    };
    // HEIC starts with a four-byte box size, which puts its ftyp mark at offset 4. II is the mark
    // of a little-endian TIFF.
    Case const cases[] = {
        { StillFormat::Png, "\x89PNG", 0 },
        { StillFormat::Jpeg, "\xff\xd8\xff", 0 },
        { StillFormat::Tiff, "II*", 0 },
        { StillFormat::Heic, "ftyp", 4 },
    };
    for (auto const& c : cases) {
        auto const bytes = encode_still(image, c.format);
        if (!bytes && c.format == StillFormat::Heic) {
            // libvips built without an HEVC encoder says so in the system's own words.
            EXPECT_EQ(bytes.error().full().substr(0, 41), "ImageIO failed to finalize the heic encode");
            continue;
        }
        ASSERT_TRUE(bytes) << type_identifier(c.format) << ": " << bytes.error().full();
        // Keeps the iterator range below inside the vector.
        ASSERT_GT(bytes->size(), c.at + c.magic.size());
        EXPECT_EQ(std::string(bytes->begin() + long(c.at), bytes->begin() + long(c.at + c.magic.size())), c.magic) << type_identifier(c.format);
        auto const decoded = decode(*bytes);
        // Only the size is compared, because JPEG does not keep exact pixel values.
        EXPECT_EQ(decoded.width, 64u);
        EXPECT_EQ(decoded.height, 48u);
    }
}

TEST(EncodeStill, EmptyImageFailsAsAnEncode)
{
    auto const result = encode_still(Image {}, StillFormat::Png);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "ImageIO failed to finalize the png encode: image is empty");
}

}
}
