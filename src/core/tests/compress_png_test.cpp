/*
 * Draws small pictures from formulas, writes them as PNG files with libpng, runs them through
 * compress_png and reads the results back with libpng. Input and output are both decoded to 16-bit
 * RGBA, so pixels compare equal even where the optimiser chose another colour type or depth.
 * Chunks other than the header and image data are compared as stored bytes, apart from a palette
 * the optimiser may add. Further tests cover large and tall images, rendered text, a second run
 * over an optimised file, and the error messages.
 */
#include "core/encode/compress_png.hpp"

#include "support/text_picture.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

namespace velmox_core::encode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A PNG fixture written by libpng, independent of the optimiser under test.
struct Fixture {
    // The table below fills these fields by position, so a new field belongs at the end; one in
    // the middle would shift the values of existing rows.
    char const* name;
    std::uint32_t width;
    std::uint32_t height;
    int colour_type;
    int bit_depth;
    bool interlaced = false;
    bool text = false;
    bool icc = false;
    bool palette_extras = false; // tRNS and bKGD on an indexed image
    bool colour_key = false;     // tRNS naming one RGB colour transparent
    // The pixels written use indices 0 to 3 and the palette array in write_png holds 16 colours,
    // so this must lie between 4 and 16.
    int palette_entries = 16;
};

// Sample `c` of pixel (x, y), below 2^depth; `kind` picks the picture.
enum class Picture { Gradient, Widened, TwoLevels, FewColours, Neutral, Translucent };

// Computes a sample from its position alone, so a picture is the same on each run. Alpha is the
// last of two or four channels and is handled first, whatever the picture: opaque, except for
// Translucent, which alternates between a third and full in bands four pixels wide (85 and 255 at
// 8 bits).
unsigned sample(Picture picture, std::uint32_t x, std::uint32_t y, unsigned c, unsigned channels, int depth)
{
    unsigned const max = (1u << depth) - 1;
    bool const alpha = channels == 2 || channels == 4;
    if (alpha && c == channels - 1) {
        if (picture == Picture::Translucent)
            return (x / 4 % 2) ? max : max / 3;
        return max;
    }
    switch (picture) {
    case Picture::Gradient: {
        // At 8 bits, pixel (1, 2) gives 3 + 2 + 22 = 27, 7 + 20 = 27 and 39 + 6 = 45. The fourth
        // entry fills the array: channel 3 is alpha and has returned above.
        unsigned const values[] = { x * x * 3 + x * y + y * 11, x * 7 + y * y * 5, (x + y) * 13 + x * y * 3, 0 };
        return values[c] % (max + 1);
    }
    // A sample of 171 (0xAB) becomes 171 * 257 = 43947 (0xABAB), so one byte is enough to restore
    // it.
    case Picture::Widened:
        // 8-bit samples written at 16 bits: both bytes equal.
        return sample(Picture::Gradient, x, y, c, channels, 8) * 257;
    case Picture::TwoLevels:
        // Blocks of three by two pixels holding just 0 or the maximum, which one bit per pixel can
        // express.
        return ((x / 3 + y / 2) % 2) ? max : 0;
    // At 8 bits the values are 0, 127 and 254. Adding the channel number rotates them, so an RGB
    // image holds just three colours: (0, 127, 254), (127, 254, 0) and (254, 0, 127). At 16 bits
    // the middle value is 0x7FFF, whose bytes differ, so such an image cannot drop to 8 bits.
    case Picture::FewColours:
    case Picture::Translucent:
        return ((x / 5 + y / 3 + c) % 3) * (max / 2);
    // The channel plays no part, so red, green and blue are equal and the picture is grey whatever
    // its colour type.
    case Picture::Neutral:
        return (x * 13 + y * 7) % (max + 1);
    }
    return 0;
}

struct Written {
    Bytes png;
};

// libpng hands over its output in pieces of varying length; the io pointer is the vector given to
// png_set_write_fn.
void write_to_vector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Writes the fixture in the order libpng needs: the header and extra chunks are set on the info
// struct first, png_write_info puts them into the file, and the rows follow. Returns an empty
// vector after a libpng error, having recorded a test failure.
Bytes write_png(Fixture const& f, Picture picture)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside libpng jumps back to this point, where setjmp then returns non-zero. The
    // empty result makes the caller's decode_png fail in turn.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << f.name;
        return {};
    }
    png_set_write_fn(png, &out, write_to_vector, nullptr);
    // A fast, weak stream, as a screenshot tool writes one before optimising it.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.colour_type, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Grey and indexed images keep this default of one sample per pixel.
    unsigned channels = 1;
    switch (f.colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
    case PNG_COLOR_TYPE_RGB:
        channels = 3;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        break;
    }
    if (f.colour_type == PNG_COLOR_TYPE_PALETTE) {
        // Sixteen distinct colours, for example entry 1 = (16, 239, 7); the fixture decides how
        // many of them reach the PLTE chunk.
        png_color palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = png_color { png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7) };
        png_set_PLTE(png, info, palette, f.palette_entries);
        if (f.palette_extras) {
            // Three alphas cover entries 0 to 2; a PNG entry beyond the end of tRNS is opaque, so
            // index 3 is. The background names its colour by index, so reordering the palette
            // without rewriting bKGD would change its meaning.
            png_byte alpha[3] = { 0, 128, 255 };
            png_set_tRNS(png, info, alpha, 3, nullptr);
            png_color_16 background {};
            background.index = 2;
            png_set_bKGD(png, info, &background);
        }
    }
    if (f.colour_key) {
        // Black is the transparent colour, given as RGB samples. The chunk comparison does not
        // filter out tRNS for such a fixture, so this chunk has to survive byte for byte.
        png_color_16 key {};
        key.red = 0;
        key.green = 0;
        key.blue = 0;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (f.text) {
        // One entry is stored plain as tEXt and one compressed as zTXt, so both kinds of text
        // chunk have to come through unchanged.
        png_text text[2] {};
        text[0].compression = PNG_TEXT_COMPRESSION_NONE;
        text[0].key = const_cast<char*>("Title");
        text[0].text = const_cast<char*>("Settings window");
        text[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        text[1].key = const_cast<char*>("Comment");
        text[1].text = const_cast<char*>("captured for a test");
        png_set_text(png, info, text, 2);
    }
    if (f.icc) {
        // A minimal profile libpng accepts: a header for RGB monitors and one private tag.
        std::vector<std::uint8_t> profile(152, 0);
        auto const put = [&](std::size_t at, char const* four) { std::memcpy(profile.data() + at, four, 4); };
        // Numbers in a profile are big-endian, so a value below 256 sits in the last of its four
        // bytes. The total is a 128-byte header, 4 bytes of tag count, one 12-byte tag entry and 8
        // bytes of tag data: 152.
        profile[3] = 152;
        profile[131] = 1;
        put(132, "zzzz");
        // The tag's data begins at 144, right after its entry, and is 8 bytes long, which ends
        // exactly at 152. Changing the vector's size means changing these numbers with it.
        profile[139] = 144;
        profile[143] = 8;
        put(144, "zzzz");
        profile[8] = 4;
        profile[9] = 0x30;
        put(12, "mntr");
        put(16, "RGB ");
        put(20, "XYZ ");
        put(36, "acsp");
        // Three fixed-point numbers with 16 fraction bits: 0xf6d6 / 65536 is about 0.9642, then
        // 1.0, and 0xd32d / 65536 is about 0.8249.
        std::uint8_t const d50[12] = { 0, 0, 0xf6, 0xd6, 0, 1, 0, 0, 0, 0, 0xd3, 0x2d };
        std::memcpy(profile.data() + 68, d50, sizeof d50);
        png_set_iCCP(png, info, "test profile", 0, profile.data(), png_uint_32(profile.size()));
    }
    png_write_info(png, info);

    // Rows in the file's own packing, built from samples.
    auto const row_bytes = (std::size_t(f.width) * channels * f.bit_depth + 7) / 8;
    // Row lengths round up to whole bytes: 97 one-bit pixels would take (97 + 7) / 8 = 13. The
    // rows must start as zeros, because samples under 8 bits are ORed into place.
    std::vector<Bytes> rows(f.height, Bytes(row_bytes, 0));
    for (std::uint32_t y = 0; y < f.height; ++y) {
        for (std::uint32_t x = 0; x < f.width; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                // Indexed images ignore the picture and cycle through indices 0 to 3, so the
                // Picture given in their table rows has no effect.
                auto value = f.colour_type == PNG_COLOR_TYPE_PALETTE ? ((x / 3 + y / 2) % 4) : sample(picture, x, y, c, channels, f.bit_depth);
                if (picture == Picture::Neutral && channels >= 3 && c < 3)
                    value = sample(picture, x, y, 0, channels, f.bit_depth);
                // The position of the sample in bits from the start of the row; bit / 8 is its
                // byte and bit % 8 its place inside that byte.
                auto const bit = (std::size_t(x) * channels + c) * f.bit_depth;
                if (f.bit_depth == 16) {
                    // Equal bytes when the picture is meant to fit 8 bits.
                    rows[y][bit / 8] = std::uint8_t(value >> 8);
                    rows[y][bit / 8 + 1] = std::uint8_t(value);
                } else if (f.bit_depth == 8) {
                    rows[y][bit / 8] = std::uint8_t(value);
                } else {
                    // PNG packs small samples from the high end of a byte. At depth 2 the third
                    // pixel has bit 4, is shifted by 8 - 2 - 4 = 2 and lands in bits 3 and 2.
                    rows[y][bit / 8] |= std::uint8_t(value << (8 - f.bit_depth - bit % 8));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    // Takes whole rows even for an interlaced image; libpng picks the pixels of each pass itself.
    // The pointers lead into the row vectors, which must not change size before this is done.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // No PNG colour type is negative, so an unfilled value cannot match an expected one.
    int colour_type = -1;
    int bit_depth = 0;
    int interlace = 0;
    Bytes rgba16; // every pixel widened to 16-bit RGBA, so any two encodings compare
};

// The cursor for read_from_vector. It borrows the bytes, which must stay in place until decoding
// is over.
struct Reader {
    Bytes const* bytes;
    std::size_t offset = 0;
};

void read_from_vector(png_structp png, png_bytep data, png_size_t length)
{
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in decode_png, so the copy below never
    // runs past the end of the input.
    if (reader->offset + length > reader->bytes->size())
        png_error(png, "read past the end");
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
}

// libpng judges the fixture's tag-less profile; the pixels are what these tests compare.
void ignore_warning(png_structp, png_const_charp) { }

// Decodes a file with libpng into one common pixel layout and keeps the stored format beside it. A
// libpng error, such as data that ends too early, gives nullopt.
std::optional<Decoded> decode_png(Bytes const& bytes)
{
    Reader reader { &bytes };
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_warning);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &reader, read_from_vector);
    png_read_info(png, info);
    Decoded decoded;
    // Read before png_read_update_info, after which the info struct describes the converted 16-bit
    // RGBA and no longer the format in the file.
    decoded.width = png_get_image_width(png, info);
    decoded.height = png_get_image_height(png, info);
    decoded.colour_type = png_get_color_type(png, info);
    decoded.bit_depth = png_get_bit_depth(png, info);
    decoded.interlace = png_get_interlace_type(png, info);
    // Together these turn palette, grey and tRNS images into four 16-bit samples per pixel, with
    // full alpha where the file has none. An 8-bit 0xAB widens to 0xABAB, which is why a 16-bit
    // image with equal bytes still matches after its reduction to 8 bits.
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Four samples of two bytes make 8 bytes per pixel: 97 by 61 pixels take 47336 bytes. The row
    // pointers below lead into this buffer, so it has its final size before they are made.
    decoded.rgba16.resize(std::size_t(decoded.width) * decoded.height * 8);
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < decoded.height; ++y)
        rows.push_back(decoded.rgba16.data() + std::size_t(y) * decoded.width * 8);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

// Every chunk other than the image data and the ones a reduction rewrites, as stored.
std::vector<std::string> kept_chunks(Bytes const& png)
{
    std::vector<std::string> chunks;
    // Starts after the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, so it takes 12 bytes more than its length says: IHDR with 13 data bytes takes
    // 25, and the next chunk starts at 33.
    for (std::size_t offset = 8; offset + 12 <= png.size();) {
        std::uint32_t const length = png[offset] << 24 | png[offset + 1] << 16 | png[offset + 2] << 8 | png[offset + 3];
        std::string const type(reinterpret_cast<char const*>(png.data() + offset + 4), 4);
        if (type != "IDAT" && type != "IHDR")
            chunks.emplace_back(reinterpret_cast<char const*>(png.data() + offset), length + 12);
        offset += length + 12;
    }
    return chunks;
}

// The type follows the 4-byte length. Comparing names on their own gives a readable message when a
// chunk is lost or moved, where the byte comparison would just say false.
std::vector<std::string> chunk_names(std::vector<std::string> const& chunks)
{
    std::vector<std::string> names;
    for (auto const& chunk : chunks)
        names.push_back(chunk.substr(4, 4));
    return names;
}

struct Case {
    Fixture fixture;
    Picture picture;
    // Colour type and depth after optimising at the default level.
    int colour_type;
    int bit_depth;
};

// Expected depths follow from the number of colours: three opaque colours fit 2 bits, while three
// colours at two alphas make six and need 4. Other tests pick rows 0 and 4 by index, so new rows
// go after those.
Case const cases[] = {
    { { "grey gradient", 97, 61, PNG_COLOR_TYPE_GRAY, 8 }, Picture::Gradient, PNG_COLOR_TYPE_GRAY, 8 },
    { { "grey of two levels", 97, 61, PNG_COLOR_TYPE_GRAY, 8 }, Picture::TwoLevels, PNG_COLOR_TYPE_GRAY, 1 },
    { { "palette of four entries", 97, 61, PNG_COLOR_TYPE_PALETTE, 8, false, false, false, false, false, 4 }, Picture::Gradient, PNG_COLOR_TYPE_PALETTE, 2 },
    // Four entries used, but the PLTE kept as it is holds sixteen, which need four bits.
    { { "palette of sixteen, four used", 97, 61, PNG_COLOR_TYPE_PALETTE, 8 }, Picture::Gradient, PNG_COLOR_TYPE_PALETTE, 4 },
    { { "palette with tRNS and bKGD", 97, 61, PNG_COLOR_TYPE_PALETTE, 8, false, false, false, true, false, 4 }, Picture::Gradient, PNG_COLOR_TYPE_PALETTE, 2 },
    { { "opaque RGBA", 130, 70, PNG_COLOR_TYPE_RGB_ALPHA, 8 }, Picture::Gradient, PNG_COLOR_TYPE_RGB, 8 },
    { { "opaque RGBA of few colours", 130, 70, PNG_COLOR_TYPE_RGB_ALPHA, 8 }, Picture::FewColours, PNG_COLOR_TYPE_PALETTE, 2 },
    { { "translucent RGBA of few colours", 130, 70, PNG_COLOR_TYPE_RGB_ALPHA, 8 }, Picture::Translucent, PNG_COLOR_TYPE_PALETTE, 4 },
    { { "neutral RGB", 130, 70, PNG_COLOR_TYPE_RGB, 8 }, Picture::Neutral, PNG_COLOR_TYPE_GRAY, 8 },
    { { "16-bit RGB that fits 8 bits", 90, 50, PNG_COLOR_TYPE_RGB, 16 }, Picture::Widened, PNG_COLOR_TYPE_RGB, 8 },
    { { "true 16-bit RGBA", 90, 50, PNG_COLOR_TYPE_RGB_ALPHA, 16 }, Picture::Translucent, PNG_COLOR_TYPE_RGB_ALPHA, 16 },
    { { "interlaced RGB", 101, 67, PNG_COLOR_TYPE_RGB, 8, true }, Picture::Gradient, PNG_COLOR_TYPE_RGB, 8 },
    { { "interlaced grey and alpha", 101, 67, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true }, Picture::Translucent, PNG_COLOR_TYPE_PALETTE, 4 },
    { { "interlaced, smaller than a pass", 3, 2, PNG_COLOR_TYPE_RGB, 8, true }, Picture::Gradient, PNG_COLOR_TYPE_PALETTE, 4 },
    // The profile stays valid only while the image stays colour: a palette, never grey.
    { { "neutral RGB with tEXt, zTXt and iCCP", 130, 70, PNG_COLOR_TYPE_RGB, 8, false, true, true }, Picture::Neutral, PNG_COLOR_TYPE_PALETTE, 8 },
    { { "few colours with tEXt and iCCP", 130, 70, PNG_COLOR_TYPE_RGB, 8, false, true, true }, Picture::FewColours, PNG_COLOR_TYPE_PALETTE, 2 },
    // The key is an RGB colour, meaningless for any other colour type.
    { { "RGB with a colour key", 130, 70, PNG_COLOR_TYPE_RGB, 8, false, false, false, false, true }, Picture::FewColours, PNG_COLOR_TYPE_RGB, 8 },
    { { "16-bit grey with text", 90, 50, PNG_COLOR_TYPE_GRAY, 16, false, true }, Picture::TwoLevels, PNG_COLOR_TYPE_GRAY, 1 },
};

TEST(CompressPng, EveryLevelKeepsPixelsChunksAndInterlacing)
{
    for (auto const& c : cases) {
        auto const input = write_png(c.fixture, c.picture);
        auto const original = decode_png(input);
        ASSERT_TRUE(original) << c.fixture.name;
        for (std::uint8_t level = 0; level <= 6; ++level) {
            SCOPED_TRACE(testing::Message() << c.fixture.name << " at level " << int(level));
            auto const output = compress_png(input, level);
            ASSERT_TRUE(output) << output.error().full();
            // Optimising may return the input as it was, but never something larger.
            EXPECT_LE(output->size(), input.size());
            auto const decoded = decode_png(*output);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->width, original->width);
            EXPECT_EQ(decoded->height, original->height);
            EXPECT_EQ(decoded->interlace, original->interlace);
            EXPECT_TRUE(decoded->rgba16 == original->rgba16);
            auto const input_chunks = kept_chunks(input);
            auto output_chunks = kept_chunks(*output);
            if (c.fixture.colour_type != PNG_COLOR_TYPE_PALETTE && !c.fixture.colour_key) {
                // A palette made by the optimiser (with its tRNS) sits right before the image data.
                std::erase_if(output_chunks, [](std::string const& chunk) { return chunk.substr(4, 4) == "PLTE" || chunk.substr(4, 4) == "tRNS"; });
            }
            for (auto const& chunk : kept_chunks(*output)) {
                // A palette may hold no more entries than the indices can address.
                if (chunk.substr(4, 4) == "PLTE") {
                    // A PLTE chunk has 12 bytes of framing and 3 per entry: four entries make 24
                    // bytes, (24 - 12) / 3 = 4, which just fits a depth of 2.
                    EXPECT_LE((chunk.size() - 12) / 3, 1u << decoded->bit_depth);
                }
            }
            EXPECT_EQ(chunk_names(output_chunks), chunk_names(input_chunks));
            EXPECT_TRUE(output_chunks == input_chunks);
            // An input handed back unchanged keeps its own colour type and depth, so the expected
            // ones apply only where the output differs.
            if (level == default_png_compression_level() && *output != input) {
                EXPECT_EQ(decoded->colour_type, c.colour_type);
                EXPECT_EQ(decoded->bit_depth, c.bit_depth);
            }
        }
    }
}

// Image data of more than a few hundred kilobytes is compressed in pieces that are joined
// into one stream; libpng must read it back exactly.
TEST(CompressPng, LargeImageDecodesExactly)
{
    // Its pixels take 700 * 420 * 3 = 882000 bytes before compression, enough to be split. A
    // smaller image would no longer reach the joining.
    Fixture const large { "large interlaced RGB", 700, 420, PNG_COLOR_TYPE_RGB, 8, true };
    auto const input = write_png(large, Picture::Gradient);
    auto const original = decode_png(input);
    ASSERT_TRUE(original);
    auto const output = compress_png(input, default_png_compression_level());
    ASSERT_TRUE(output) << output.error().full();
    auto const decoded = decode_png(*output);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->rgba16 == original->rgba16);
}

// Tall enough that the stronger levels first try their filters on a sample of the rows.
TEST(CompressPng, StrongerLevelsKeepEveryPixelOfATallImage)
{
    for (auto const picture : { Picture::Gradient, Picture::FewColours }) {
        Fixture const tall { "tall RGB", 300, 700, PNG_COLOR_TYPE_RGB, 8, false };
        auto const input = write_png(tall, picture);
        auto const original = decode_png(input);
        ASSERT_TRUE(original);
        for (std::uint8_t const level : { 3, 4, 6 }) {
            auto const output = compress_png(input, level);
            ASSERT_TRUE(output) << output.error().full();
            // Level 0 is the yardstick: a stronger level may tie with it but must not produce a
            // larger file.
            EXPECT_LE(output->size(), compress_png(input, 0)->size()) << int(level);
            auto const decoded = decode_png(*output);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(decoded->rgba16 == original->rgba16) << int(level);
        }
    }
}

// Text on a plain ground, as most of a screenshot is: the default level writes it in blocks
// of its own choosing, and the stronger levels with zopfli's parse where it is smaller, which
// each must leave pixel for pixel as it was.
TEST(CompressPng, StrongerLevelsMakeTextSmallerWithTheSamePixels)
{
    // The multiplied line number (0, 7919, 15838 and so on) makes each line end differently, so
    // the lines are not plain repeats of each other.
    std::string text;
    for (int line = 0; line < 14; ++line)
        text += "The quick brown fox jumps over the lazy dog " + std::to_string(line * 7919) + "\n";
    auto const input = velmox::test::text_png(text.c_str(), { 900, 500, "DejaVu Sans 14px", 4 });
    auto const original = decode_png(input);
    ASSERT_TRUE(original);
    // Begins at the input's size and then follows the last output, so level 2 must beat the input,
    // 4 must beat 2, and 6 must beat 4. The levels have to stay in rising order for this.
    std::size_t previous = input.size();
    for (std::uint8_t const level : { 2, 4, 6 }) {
        auto const output = compress_png(input, level);
        ASSERT_TRUE(output) << output.error().full();
        EXPECT_LT(output->size(), previous) << int(level);
        previous = output->size();
        auto const decoded = decode_png(*output);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->rgba16 == original->rgba16) << int(level);
    }
}

TEST(CompressPng, OptimalInputComesBackUnchanged)
{
    auto const input = write_png(cases[4].fixture, cases[4].picture);
    auto const once = compress_png(input, 3);
    ASSERT_TRUE(once) << once.error().full();
    // Shows that the first run really shrank the file; without it, an optimiser that does nothing
    // would pass the comparison below.
    ASSERT_LT(once->size(), input.size());
    auto const twice = compress_png(*once, 3);
    ASSERT_TRUE(twice) << twice.error().full();
    EXPECT_EQ(*twice, *once);
}

TEST(CompressPng, Failures)
{
    auto const valid = write_png(cases[0].fixture, cases[0].picture);
    auto bad_crc = valid;
    // IHDR's data covers bytes 16 to 28, after the signature, the length and the type. Flipping a
    // bit there leaves the stored CRC no longer matching.
    bad_crc[20] ^= 1; // inside IHDR's data
    auto truncated = valid;
    // The 20 bytes removed are the 12 of IEND, the 4 of the last IDAT's CRC and 4 of its data, so
    // the chunk claims more than the file holds.
    truncated.resize(valid.size() - 20);
    Bytes const text { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g' };
    struct Failure {
        char const* name;
        Bytes input;
        std::uint8_t level;
        char const* message;
    };
    Failure const failures[] = {
        // The level is checked first, so an empty input with a bad level reports the level.
        { "empty with level 7", {}, 7, "PNG compression level must be between 0 and 6" },
        { "valid with level 7", valid, 7, "PNG compression level must be between 0 and 6" },
        { "empty", {}, 2, "cannot compress an empty PNG" },
        { "not a PNG", text, 2, "could not optimize PNG: invalid signature" },
        { "bad CRC", bad_crc, 2, "could not optimize PNG: chunk IHDR has a bad CRC" },
        { "truncated", truncated, 2, "could not optimize PNG: chunk IDAT is cut short" },
    };
    for (auto const& failure : failures) {
        auto const result = compress_png(failure.input, failure.level);
        ASSERT_FALSE(result) << failure.name;
        // Compares the whole text, the leading context included, so rewording any part of these
        // errors shows up here.
        EXPECT_EQ(result.error().full(), failure.message) << failure.name;
    }
}

}
}
