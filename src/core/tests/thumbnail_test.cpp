/*
 * Checks thumbnails made from captured pixels, encoded image bytes, image files and movies, mostly
 * by decoding the returned PNG and comparing its size and chosen pixels. Sources are built on the
 * spot: JPEGs with libvips, a hand-assembled PNG, movies with the ffmpeg tool or a test encoder.
 * The same rules recur across the kinds of source: the result fits the bound and a small source is
 * not enlarged. The failure tables pin the message texts and, with them, the order in which
 * arguments are checked.
 */
#include "core/thumbnail/thumbnail.hpp"

#include "core/encode/vips.hpp"
#include "support/movies.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <vips/vips.h>

namespace velmox_core::thumbnail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A photo-sized JPEG: grey, with a red block in the stored top-left corner and the
// given EXIF orientation (0: none).
Bytes jpeg(int width, int height, int orientation)
{
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_TRUE(vips::ensure_started());
    VipsImage* raw = nullptr;
    EXPECT_EQ(vips_black(&raw, width, height, "bands", 3, nullptr), 0);
    vips::ImagePtr image(raw);
    double grey[] = { 120, 120, 120 };
    double red[] = { 255, 0, 0 };
    // Turns black into grey by 1 * 0 + 120 in each band. The output is a new image that holds its
    // own reference to the input, so reset may drop the old one; vips_draw_rect, by contrast,
    // paints into the image it is given.
    EXPECT_EQ(vips_linear(image.get(), &raw, std::array<double, 3> { 1, 1, 1 }.data(), grey, 3, "uchar", TRUE, nullptr), 0);
    image.reset(raw);
    EXPECT_EQ(vips_draw_rect(image.get(), red, 3, 0, 0, width / 4, height / 4, "fill", TRUE, nullptr), 0);
    image.get()->Type = VIPS_INTERPRETATION_sRGB;
    if (orientation)
        vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    size_t length = 0;
    EXPECT_EQ(vips_jpegsave_buffer(image.get(), &buffer, &length, nullptr), 0) << vips::take_error();
    Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    // The buffer was allocated through GLib, so it is copied out and given back with g_free.
    g_free(buffer);
    return bytes;
}

Image decode_png(Bytes const& png)
{
    // libvips reads the buffer in place and on demand, so png must outlive the image; it does, as
    // the image is released on return.
    VipsImage* raw = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
    EXPECT_NE(raw, nullptr);
    vips::ImagePtr image(raw);
    auto rgba = vips::to_rgba(image.get());
    EXPECT_TRUE(rgba);
    return rgba ? *rgba : Image {};
}

bool reddish(Image const& image, std::uint32_t x, std::uint32_t y)
{
    auto const* p = image.pixel(x, y);
    // The limits leave room for JPEG loss and scaling, while the grey of 120 fails all three.
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

// A capture's pixels: a uniform colour, with `corner` over the top-left pixel.
Image filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour, std::array<std::uint8_t, 4> corner)
{
    auto image = Image::blank(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        std::ranges::copy(colour, image.pixels.begin() + long(i));
    std::ranges::copy(corner, image.pixels.begin());
    return image;
}

TEST(ThumbnailImage, FitsTheBoundAveragingWhatEachPixelCovers)
{
    using Rgba = std::array<std::uint8_t, 4>;
    struct Case {
        char const* name;
        Image source;
        std::uint32_t max;
        std::uint32_t width, height;
        Rgba first; // the thumbnail's top-left pixel
    };
    Rgba const blue { 0, 0, 255, 255 };
    // 1920 by 1080 is divided by 4 to reach 480, giving 270. The strip's width would be 0.48 and
    // is held at 1. For the white corner 255 / 4 is 63.75, so 64. For the transparent one, three
    // opaque pixels out of four give 765 / 4, so an alpha of 191, and the blue stays pure because
    // colours are weighted by alpha.
    Case const cases[] = {
        { "full screen", filled(1920, 1080, blue, blue), 480, 480, 270, blue },
        { "small stays", filled(100, 50, blue, { 9, 8, 7, 255 }), 480, 100, 50, { 9, 8, 7, 255 } },
        { "tall strip", filled(1, 1000, blue, blue), 480, 1, 480, blue },
        // A 2×2 block becomes one pixel: a white corner turns a quarter of it light.
        { "white corner", filled(4, 4, { 0, 0, 0, 255 }, { 255, 255, 255, 255 }), 2, 2, 2, { 64, 64, 64, 255 } },
        // A transparent pixel lends no colour, only its transparency.
        { "transparent corner", filled(4, 4, blue, { 255, 0, 0, 0 }), 2, 2, 2, { 0, 0, 255, 191 } },
    };
    for (auto const& c : cases) {
        auto thumbnail = generate_still_image(c.source, c.max);
        ASSERT_TRUE(thumbnail) << c.name << ": " << thumbnail.error().full();
        EXPECT_EQ(thumbnail->width, c.width) << c.name;
        EXPECT_EQ(thumbnail->height, c.height) << c.name;
        auto const decoded = decode_png(thumbnail->png);
        ASSERT_EQ(decoded.width, c.width) << c.name;
        ASSERT_EQ(decoded.height, c.height) << c.name;
        Rgba first;
        std::copy_n(decoded.pixel(0, 0), 4, first.begin());
        EXPECT_EQ(first, c.first) << c.name;
    }
}

TEST(ThumbnailImage, Failures)
{
    EXPECT_EQ(generate_still_image(Image {}, 480).error().full(), "thumbnail source is empty");
    EXPECT_EQ(generate_still_image(Image::blank(2, 2), 0).error().full(), "thumbnail maximum dimension must be greater than zero");
}

TEST(ThumbnailStill, FitsTheBoundUprightAndNeverEnlarges)
{
    struct Case {
        char const* name;
        int width, height, orientation;
        std::uint32_t max;
        std::uint32_t expected_width, expected_height;
        // Where the stored top-left corner ends up: 0 top-left, 1 top-right.
        int red_corner;
    };
    // The red block takes a quarter of each side, 1000 by 750 in the photo, so at 480 by 360 it
    // still covers 120 by 90 pixels around the probe at (2, 2). Turned, the photo is 3000 by 4000
    // and fits as 360 by 480, with the block at the top right. A bound of 1 would make 300 by 200
    // into 1 by 0.67, and the short side is held at one pixel.
    Case const cases[] = {
        { "landscape photo", 4000, 3000, 0, 480, 480, 360, 0 },
        // Orientation 6: the stored image is shown turned a quarter clockwise.
        { "photo stored sideways", 4000, 3000, 6, 480, 360, 480, 1 },
        { "small image keeps its size", 300, 200, 0, 480, 300, 200, 0 },
        { "bound of one pixel", 300, 200, 0, 1, 1, 1, 0 },
    };
    for (auto const& c : cases) {
        auto const thumbnail = generate_still_bytes(jpeg(c.width, c.height, c.orientation), c.max);
        ASSERT_TRUE(thumbnail) << c.name << ": " << thumbnail.error().full();
        EXPECT_EQ(thumbnail->width, c.expected_width) << c.name;
        EXPECT_EQ(thumbnail->height, c.expected_height) << c.name;
        auto const image = decode_png(thumbnail->png);
        ASSERT_EQ(image.width, thumbnail->width) << c.name;
        ASSERT_EQ(image.height, thumbnail->height) << c.name;
        // With a width of 1 the unsigned width - 3 below would wrap around, and there are no
        // corners to tell apart.
        if (c.max < 8)
            continue;
        auto const right = image.width - 3;
        EXPECT_EQ(reddish(image, 2, 2), c.red_corner == 0) << c.name;
        EXPECT_EQ(reddish(image, right, 2), c.red_corner == 1) << c.name;
    }
}

// A PNG whose header claims a canvas far beyond the limit, in a few bytes.
Bytes huge_png_header()
{
    // The claimed canvas has 400,000,000 pixels, above the limit of 268,435,456 that the failure
    // test expects in the message.
    Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    // Appends one chunk: big-endian data length, type, data, CRC. start is taken after the length
    // is written, because the CRC covers the type and the data but not the length. With a wrong
    // CRC a reader could reject the file as damaged before it looks at the size.
    auto chunk = [&](char const* type, Bytes const& data) {
        auto const length = std::uint32_t(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(std::uint8_t(length >> shift));
        auto const start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        auto const crc = libdeflate_crc32(0, png.data() + start, png.size() - start);
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(std::uint8_t(crc >> shift));
    };
    // 20000 x 20000, 8-bit RGB.
    chunk("IHDR", { 0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 2, 0, 0, 0 });
    chunk("IDAT", { 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01 });
    chunk("IEND", {});
    return png;
}

TEST(ThumbnailStill, Failures)
{
    velmox::test::TempDir dir;
    auto const missing = dir / "missing.png";
    auto const not_image = dir / "notes.txt";
    velmox::test::write_file(not_image, "just some words");
    struct Case {
        char const* name;
        std::function<velmox::Result<GeneratedThumbnail>()> run;
        std::string message;
    };
    // The first case shows that empty bytes are reported ahead of a bound of 0. The lambdas hold
    // missing, not_image and dir by reference, so they must run while those exist, as the loop
    // below does.
    Case const cases[] = {
        { "empty bytes and no bound", [] { return generate_still_bytes({}, 0); }, "thumbnail source is empty" },
        { "no bound", [] { return generate_still_bytes(Bytes { 1, 2, 3 }, 0); }, "thumbnail maximum dimension must be greater than zero" },
        // The bound is checked before the file is touched.
        { "missing file and no bound", [&] { return generate_still(missing, 0); }, "thumbnail maximum dimension must be greater than zero" },
        { "missing file", [&] { return generate_still(missing, 480); }, "could not read thumbnail source " + missing.string() + ": No such file or directory" },
        { "folder", [&] { return generate_still(dir.path(), 480); }, "could not read thumbnail source " + dir.path().string() + ": Is a directory" },
        { "not an image", [&] { return generate_still(not_image, 480); }, "could not thumbnail " + not_image.string() + ": ImageIO could not open the thumbnail source" },
        { "canvas beyond the limit", [] { return generate_still_bytes(huge_png_header(), 480); },
            "ImageIO could not open the thumbnail source: image of 20000x20000 pixels is larger than the limit of 268435456 pixels" },
    };
    for (auto const& c : cases) {
        auto const result = c.run();
        ASSERT_FALSE(result) << c.name;
        // libvips' own text follows as a cause where it has one.
        EXPECT_EQ(result.error().full().substr(0, c.message.size()), c.message) << c.name << ": " << result.error().full();
    }
}

enum class Rotation { None, QuarterClockwise };

// Movies made by the ffmpeg tool from its test source. This ffmpeg writes no rotation of
// its own, so a rotated movie gets the track matrix a phone writes for portrait video.
std::filesystem::path movie(velmox::test::TempDir const& dir, std::string const& name, double seconds, Rotation rotation)
{
    auto const path = dir / name;
    auto const result = velmox::test::run_process({ "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
        fmt::format("testsrc=size=320x180:rate=10:duration={}", seconds), "-c:v", "mpeg4", path.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    if (rotation == Rotation::None)
        return path;
    // Patches the track header in place. The file keeps its length, so offsets stored elsewhere in
    // it stay right.
    auto bytes = velmox::test::read_file(path);
    auto const box = bytes.find("tkhd");
    EXPECT_NE(box, std::string::npos);
    // box is the position of the four type letters, so the fields begin at box + 4 and the matrix
    // at box + 44. In version 1 the two times and the duration take 64 bits each, which would push
    // the matrix 12 bytes further.
    EXPECT_EQ(bytes[box + 4], 0); // version 0: the matrix sits 40 bytes into the box's fields
    // One is 0x10000 in 16.16 fixed point, except in the last entry, which is 2.30 and so
    // 0x40000000. The numbers are stored big-endian: 0x10000 is written as the bytes 0, 1, 0, 0.
    std::int32_t const matrix[9] = { 0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000 };
    for (int i = 0; i < 9; ++i) {
        for (int b = 0; b < 4; ++b)
            bytes[box + 44 + i * 4 + b] = char(std::uint32_t(matrix[i]) >> (24 - 8 * b));
    }
    velmox::test::write_file(path, bytes);
    return path;
}

TEST(ThumbnailVideo, PosterFrameAndSizeAsShown)
{
    velmox::test::TempDir dir;
    struct Case {
        char const* name;
        std::filesystem::path path;
        std::uint32_t max;
        VideoDimensions shown;
        VideoDimensions thumbnail;
    };
    // The bound applies to the size as shown: 180 by 320 is halved to 90 by 160. The movies are
    // made while this table is filled and live in dir, which therefore has to exist first. The
    // half-second movie is smaller than its bound and keeps 320 by 180.
    Case const cases[] = {
        { "landscape", movie(dir, "landscape.mp4", 2, Rotation::None), 160, { 320, 180 }, { 160, 90 } },
        // Recorded landscape, shown portrait through the display matrix.
        { "rotated", movie(dir, "rotated.mp4", 2, Rotation::QuarterClockwise), 160, { 180, 320 }, { 90, 160 } },
        // Shorter than the poster time: its nearest frame.
        { "half a second", movie(dir, "short.mp4", 0.5, Rotation::None), 480, { 320, 180 }, { 320, 180 } },
    };
    for (auto const& c : cases) {
        auto const size = video_dimensions(c.path);
        ASSERT_TRUE(size) << c.name << ": " << size.error().full();
        EXPECT_EQ(*size, c.shown) << c.name;
        auto const thumbnail = generate_video(c.path, c.max);
        ASSERT_TRUE(thumbnail) << c.name << ": " << thumbnail.error().full();
        EXPECT_EQ((VideoDimensions { thumbnail->width, thumbnail->height }), c.thumbnail) << c.name;
        auto const image = decode_png(thumbnail->png);
        EXPECT_EQ((VideoDimensions { image.width, image.height }), c.thumbnail) << c.name;
    }
}

// The frame at 1 s as the ffmpeg tool decodes it, as packed RGBA.
std::string reference_poster(std::filesystem::path const& movie)
{
    // Raw output has no header, so its length is width * height * 4 and can be compared directly
    // with the decoded thumbnail's. Standing before -i, the -ss option seeks in the input.
    auto const result = velmox::test::run_process({ "ffmpeg", "-nostdin", "-v", "error", "-ss", "1", "-i", movie.string(),
        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The scaler writes whole vectors: a picture whose rows are not a whole number of them was
// written past its end (the sanitizer build reports it; a plain build aborts later in malloc).
// Within the bound the poster is the frame itself, every row in its place.
TEST(ThumbnailVideo, EveryMovieSizeGivesItsWholePosterWithinTheBound)
{
    velmox::test::TempDir dir;
    for (auto const size : velmox::test::awkward_movie_sizes()) {
        auto const name = fmt::format("{}x{}", size.width, size.height);
        auto const path = velmox::test::encode_test_movie(dir / (name + ".mp4"), size);
        auto const shown = video_dimensions(path);
        ASSERT_TRUE(shown) << name << ": " << shown.error().full();
        EXPECT_EQ(*shown, (VideoDimensions { size.width, size.height })) << name;
        // The library's thumbnails, and the automation tools' posters and previews.
        for (std::uint32_t const bound : { 480u, 960u }) {
            auto const thumbnail = generate_video(path, bound);
            ASSERT_TRUE(thumbnail) << name << " within " << bound << ": " << thumbnail.error().full();
            auto const image = decode_png(thumbnail->png);
            EXPECT_EQ((VideoDimensions { image.width, image.height }), (VideoDimensions { thumbnail->width, thumbnail->height })) << name;
            EXPECT_LE(std::max(image.width, image.height), bound) << name;
            // A movie wider than the bound is scaled down, so the full-size reference frame has no
            // matching pixels to compare.
            if (size.width > bound)
                continue;
            ASSERT_EQ((VideoDimensions { image.width, image.height }), (VideoDimensions { size.width, size.height })) << name;
            auto const reference = reference_poster(path);
            ASSERT_EQ(reference.size(), image.pixels.size()) << name;
            // Colour conversions may round differently; misplaced rows differ by far more.
            long difference = 0;
            // The cast to uint8_t matters where char is signed: a byte of 200 would otherwise
            // count as -56.
            for (std::size_t i = 0; i < reference.size(); ++i)
                difference += std::abs(int(std::uint8_t(reference[i])) - int(image.pixels[i]));
            EXPECT_LT(double(difference) / double(reference.size()), 4.0) << name << " within " << bound;
        }
    }
}

TEST(ThumbnailVideo, Failures)
{
    velmox::test::TempDir dir;
    auto const text = dir / "notes.mp4";
    velmox::test::write_file(text, "not a movie at all");
    struct Case {
        char const* name;
        std::function<velmox::Error()> run;
        std::string message;
    };
    // Brings results of different types down to one Error. A call that succeeds becomes the error
    // "succeeded", which matches none of the expected messages, so the case fails instead of
    // reading an absent error.
    auto error_of = [](auto result) { return result ? velmox::Error { "succeeded", {} } : result.error(); };
    // The first case passes a file that is no movie, so the bound has to be checked before the
    // contents are. A folder gets the same kind of message as a missing source. The last two
    // messages end at the colon because only the prefix is compared and the detail after it is
    // left open.
    Case const cases[] = {
        { "no bound", [&] { return error_of(generate_video(text, 0)); }, "thumbnail maximum dimension must be greater than zero" },
        { "folder", [&] { return error_of(generate_video(dir.path(), 160)); }, "video thumbnail source does not exist: " + dir.path().string() },
        { "missing", [&] { return error_of(video_dimensions(dir / "gone.mp4")); }, "video source does not exist: " + (dir / "gone.mp4").string() },
        { "not a movie", [&] { return error_of(generate_video(text, 160)); }, "AVFoundation could not extract a poster frame: " },
        { "not a movie, size", [&] { return error_of(video_dimensions(text)); }, "AVFoundation could not inspect video dimensions: " },
    };
    for (auto const& c : cases) {
        auto const error = c.run();
        EXPECT_EQ(error.full().substr(0, c.message.size()), c.message) << c.name << ": " << error.full();
    }
}

}
}
