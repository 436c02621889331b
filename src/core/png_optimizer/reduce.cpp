/*
 * Rewrites a decoded image in a narrower PNG format that still shows the same pixels.
 * reduction_scope decides from the chunks how far this may go; reduce then runs its steps, each a
 * test over the rows followed by a transform that converts them in place. The order matters:
 * 16-bit samples shrink first, then opaque alpha goes, then equal colour channels merge, and only
 * 8-bit results go on to narrower grey or a palette. An indexed image takes a separate path that
 * only narrows its indices.
 */
#include "core/png_optimizer/reduce.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmox_core::png_optimizer {

// Starts from full freedom and lowers it chunk by chunk. A name that no case accepts ends the scan
// with None, because its data might depend on the colour type or depth; that includes tRNS, bKGD
// and sBIT when the image is not indexed.
ReductionScope reduction_scope(std::span<Chunk const> chunks, Format format)
{
    // Chunks whose meaning holds whatever the colour type and bit depth.
    constexpr std::string_view independent[] = { "tEXt", "zTXt", "iTXt", "tIME", "pHYs", "gAMA", "cHRM", "sRGB", "oFFs", "pCAL", "sCAL", "eXIf", "sTER", "sPLT", "dSIG" };
    // For an indexed image these name palette entries or sample depths of the palette,
    // which narrower indices leave alone.
    constexpr std::string_view palette_bound[] = { "PLTE", "tRNS", "bKGD", "hIST", "sBIT" };
    auto scope = ReductionScope::All;
    for (auto const& chunk : chunks) {
        auto const name = chunk.name();
        if (name == "IHDR" || name == "IDAT" || name == "IEND")
            continue;
        if (std::ranges::find(independent, name) != std::end(independent))
            continue;
        if (format.colour_type == Indexed && std::ranges::find(palette_bound, name) != std::end(palette_bound))
            continue;
        // An ICC profile is made for either colour or grey data, so the image must stay on its
        // side. The loop goes on, since a later chunk can still force None.
        if (name == "iCCP") {
            scope = ReductionScope::KeepGreyness;
            continue;
        }
        return ReductionScope::None;
    }
    return scope;
}

namespace {

bool has_colour(Format format) { return format.colour_type == Rgb || format.colour_type == Rgba; }
bool has_alpha(Format format) { return format.colour_type == GreyAlpha || format.colour_type == Rgba; }

// Calls `visit(row, length)` for the pixel bytes of every row.
template<typename Visit>
bool all_rows(Raster const& raster, Visit visit)
{
    for (auto const& pass : raster.passes) {
        if (pass.empty())
            continue;
        auto const length = raster.format.row_bytes(pass.width);
        for (std::uint32_t y = 0; y < pass.height; ++y) {
            if (!visit(raster.row(pass, y), length))
                return false;
        }
    }
    return true;
}

// Rewrites every row into `to`, in place: no converted row is longer than its source,
// so each is written at or before where it is read, and `convert` works left to right
// reading each source byte before it writes over it.
template<typename Convert>
void transform(Raster& raster, Format to, Convert convert)
{
    // The old format and offsets are copied first, since lay_out overwrites the offsets and
    // raster.row already answers for the new format. For 100 pixels going from Rgb to Grey at 8
    // bits, row 2 is read at offset + 2 * 301 + 1 and written at offset + 2 * 101 + 1.
    auto const from = raster.format;
    auto passes = raster.passes;
    raster.format = to;
    auto const size = raster.lay_out();
    for (std::size_t p = 0; p < passes.size(); ++p) {
        auto const& old_pass = passes[p];
        if (old_pass.empty())
            continue;
        auto const old_stride = 1 + from.row_bytes(old_pass.width);
        for (std::uint32_t y = 0; y < old_pass.height; ++y)
            convert(raster.data.data() + old_pass.offset + y * old_stride + 1, raster.row(raster.passes[p], y), old_pass.width);
    }
    raster.data.shrink(size);
}

// Needs 16-bit samples. One fits 8 bits exactly only when its two bytes match, as the 8-bit value
// v stands for v * 257: 0x8080 becomes 0x80, while 0x8000 has no exact equal.
bool all_samples_repeat_high_byte(Raster const& raster)
{
    return all_rows(raster, [](std::uint8_t const* row, std::size_t length) {
        for (std::size_t i = 0; i < length; i += 2) {
            if (row[i] != row[i + 1])
                return false;
        }
        return true;
    });
}

// Needs a format with alpha, the last sample of a pixel, and at least 8 bits per sample. For
// 16-bit Rgba the scan starts at byte 8 - 2 = 6 and moves on by 8.
bool alpha_opaque(Raster const& raster)
{
    auto const sample = raster.format.bit_depth / 8u;
    auto const pixel = raster.format.channels() * sample;
    return all_rows(raster, [&](std::uint8_t const* row, std::size_t length) {
        for (std::size_t i = pixel - sample; i < length; i += pixel) {
            for (unsigned b = 0; b < sample; ++b) {
                if (row[i + b] != 0xff)
                    return false;
            }
        }
        return true;
    });
}

// Compares the first sample of each pixel with the second and third, so it may run only on Rgb or
// Rgba. Alpha is not looked at.
bool all_neutral(Raster const& raster)
{
    auto const sample = raster.format.bit_depth / 8u;
    auto const pixel = raster.format.channels() * sample;
    return all_rows(raster, [&](std::uint8_t const* row, std::size_t length) {
        for (std::size_t i = 0; i < length; i += pixel) {
            if (std::memcmp(row + i, row + i + sample, sample) != 0 || std::memcmp(row + i, row + i + 2 * sample, sample) != 0)
                return false;
        }
        return true;
    });
}

// Reads pixel `x` of a one-channel row. With depth 2 and x 5 it takes byte 5 / 4 = 1 and shifts it
// right by 8 - 2 - 1 * 2 = 4 before masking.
unsigned packed_value(std::uint8_t const* row, std::uint32_t x, unsigned depth)
{
    if (depth == 8)
        return row[x];
    auto const per_byte = 8 / depth;
    return row[x / per_byte] >> (8 - depth - (x % per_byte) * depth) & ((1u << depth) - 1);
}

// Packs `width` values, the value of pixel x being `value(x)`, into `depth` bits each,
// leftmost pixel in the high bits. Each output byte is complete before it is stored.
template<typename Value>
void pack_row(std::uint8_t* out, std::uint32_t width, unsigned depth, Value value)
{
    if (depth == 8) {
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = std::uint8_t(value(x));
        return;
    }
    auto const per_byte = 8 / depth;
    for (std::uint32_t x = 0; x < width; x += per_byte) {
        unsigned byte = 0;
        for (unsigned i = 0; i < per_byte; ++i) {
            // The last byte may be partly filled: 5 pixels at depth 2 leave the low six bits of
            // the second byte zero. Values must already fit in `depth` bits, or they would spill
            // into their neighbours.
            if (x + i < width)
                byte |= value(x + i) << (8 - depth - i * depth);
        }
        out[x / per_byte] = std::uint8_t(byte);
    }
}

// PNG has no depths between these, so 5 entries already need 4 bits and 17 need 8.
unsigned depth_for_entries(unsigned entries)
{
    if (entries <= 2)
        return 1;
    if (entries <= 4)
        return 2;
    if (entries <= 16)
        return 4;
    return 8;
}

void reduce_indexed(Raster& raster, unsigned palette_entries)
{
    auto const depth = raster.format.bit_depth;
    unsigned highest = 0;
    for (auto const& pass : raster.passes) {
        if (pass.empty())
            continue;
        for (std::uint32_t y = 0; y < pass.height; ++y) {
            for (std::uint32_t x = 0; x < pass.width; ++x)
                highest = std::max(highest, packed_value(raster.row(pass, y), x, depth));
        }
    }
    // The palette is kept whole, and PNG allows no more entries than the depth can address, so
    // unused ones count too: indices up to 3 would fit in 2 bits, but a palette of 20 entries
    // keeps the image at 8.
    auto const narrower = std::max(depth_for_entries(highest + 1), depth_for_entries(palette_entries));
    if (narrower >= depth)
        return;
    transform(raster, Format { Indexed, std::uint8_t(narrower) }, [depth, narrower](std::uint8_t const* in, std::uint8_t* out, std::uint32_t width) {
        pack_row(out, width, narrower, [&](std::uint32_t x) { return packed_value(in, x, depth); });
    });
}

// The smallest depth that holds every 8-bit grey level exactly, or 8.
unsigned grey_depth(Raster const& raster)
{
    std::array<bool, 256> used {};
    (void)all_rows(raster, [&](std::uint8_t const* row, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            used[row[i]] = true;
        return true;
    });
    // A narrow level v stands for v * step, with step 255, 85 or 17. Levels 0 and 51 fail for 255
    // and 85, but 51 is 3 * 17, so they need depth 4.
    for (unsigned depth : { 1u, 2u, 4u }) {
        auto const step = 255u / ((1u << depth) - 1);
        bool fits = true;
        for (unsigned level = 0; level < 256 && fits; ++level)
            fits = !used[level] || level % step == 0;
        if (fits)
            return depth;
    }
    return 8;
}

// Up to 256 distinct pixel values of an 8-bit image, found through a small open
// hash table; gives up at the 257th.
class ColourTable {
public:
    static constexpr unsigned limit = 256;

    // The entry of `colour`, or -1 when the table is full.
    int index_of(std::uint32_t colour)
    {
        // The top 10 bits of the product pick one of 1024 slots. At most 256 are ever used, so
        // probing always meets the colour or a free slot.
        auto slot = (colour * 2654435761u) >> (32 - bits);
        while (true) {
            if (m_used[slot] && m_keys[slot] == colour)
                return m_values[slot];
            if (!m_used[slot]) {
                // A full table still finds the colours it holds; only a new one is refused. This
                // also keeps every index within a byte.
                if (m_colours.size() == limit)
                    return -1;
                m_used[slot] = true;
                m_keys[slot] = colour;
                m_values[slot] = std::uint8_t(m_colours.size());
                m_colours.push_back(colour);
                return m_values[slot];
            }
            slot = (slot + 1) & (size - 1);
        }
    }
    std::vector<std::uint32_t> const& colours() const { return m_colours; }

private:
    static constexpr unsigned bits = 10;
    static constexpr unsigned size = 1u << bits;
    std::array<std::uint32_t, size> m_keys {};
    std::array<std::uint8_t, size> m_values {};
    // Kept apart from the keys because 0 is itself a colour, transparent black.
    std::array<bool, size> m_used {};
    std::vector<std::uint32_t> m_colours;
};

// Brings every channel layout to one form: alpha in the top byte, then red, green and blue. Grey
// is repeated and missing alpha becomes 0xff, so GreyAlpha 0x40, 0x80 gives 0x80404040.
std::uint32_t pixel_key(std::uint8_t const* p, unsigned channels)
{
    switch (channels) {
    case 1:
        return 0xff000000u | p[0] << 16 | p[0] << 8 | p[0];
    case 2:
        return std::uint32_t(p[1]) << 24 | p[0] << 16 | p[0] << 8 | p[0];
    case 3:
        return 0xff000000u | p[0] << 16 | p[1] << 8 | p[2];
    default:
        return std::uint32_t(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    }
}

// Converts an 8-bit image of at most 256 colours to palette indices; false, leaving the
// raster untouched, when it has more or when indices would not be narrower.
bool to_palette(Raster& raster, Reduced& reduced, unsigned current_bits_per_pixel)
{
    auto const channels = raster.format.channels();
    ColourTable table;
    // Runs of one colour are the rule in screenshots: look each run up once.
    auto const counted = all_rows(raster, [&](std::uint8_t const* row, std::size_t length) {
        std::uint32_t last = 0;
        bool have_last = false;
        for (std::size_t i = 0; i < length; i += channels) {
            auto const key = pixel_key(row + i, channels);
            if (have_last && key == last)
                continue;
            if (table.index_of(key) < 0)
                return false;
            last = key;
            have_last = true;
        }
        return true;
    });
    if (!counted)
        return false;
    auto const& colours = table.colours();
    auto const depth = depth_for_entries(unsigned(colours.size()));
    // Matters only for Grey, where 17 or more levels need 8-bit indices and save nothing; the
    // other formats take at least 16 bits per pixel. Up to here neither `raster` nor `reduced` has
    // changed.
    if (depth >= current_bits_per_pixel)
        return false;

    // Translucent entries first, so that tRNS can stop at the last of them.
    std::vector<std::uint8_t> order(colours.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::uint8_t(i);
    // If the colours were met as 0xff000000, 0x80ffffff, 0xffff0000, the order becomes 1, 0, 2.
    // The palette then holds white, black, red, remap is 1, 0, 2, and transparency is the single
    // byte 0x80, as PNG takes entries past the end of tRNS as opaque.
    std::ranges::stable_partition(order, [&](std::uint8_t i) { return colours[i] >> 24 != 0xff; });
    std::array<std::uint8_t, 256> remap {};
    std::size_t translucent = 0;
    for (std::size_t position = 0; position < order.size(); ++position) {
        auto const colour = colours[order[position]];
        remap[order[position]] = std::uint8_t(position);
        reduced.palette.push_back(std::uint8_t(colour >> 16));
        reduced.palette.push_back(std::uint8_t(colour >> 8));
        reduced.palette.push_back(std::uint8_t(colour));
        if (colour >> 24 != 0xff)
            translucent = position + 1;
    }
    for (std::size_t position = 0; position < translucent; ++position)
        reduced.transparency.push_back(std::uint8_t(colours[order[position]] >> 24));

    // `channels` must be the old count, since transform sets the new format before it calls this.
    // Every pixel was counted above, so index_of cannot return -1 here.
    transform(raster, Format { Indexed, std::uint8_t(depth) }, [&](std::uint8_t const* in, std::uint8_t* out, std::uint32_t width) {
        pack_row(out, width, depth, [&](std::uint32_t x) { return unsigned(remap[std::uint8_t(table.index_of(pixel_key(in + std::size_t(x) * channels, channels)))]); });
    });
    return true;
}

}

Reduced reduce(Raster raster, ReductionScope scope, unsigned palette_entries)
{
    Reduced reduced;
    if (scope == ReductionScope::None) {
        reduced.raster = std::move(raster);
        return reduced;
    }
    if (raster.format.colour_type == Indexed) {
        reduce_indexed(raster, palette_entries);
        reduced.raster = std::move(raster);
        return reduced;
    }

    // Comes first so that a 16-bit image can still reach the narrow grey and palette steps, which
    // work on 8-bit samples.
    if (raster.format.bit_depth == 16 && all_samples_repeat_high_byte(raster)) {
        auto const channels = raster.format.channels();
        transform(raster, Format { raster.format.colour_type, 8 }, [channels](std::uint8_t const* in, std::uint8_t* out, std::uint32_t width) {
            for (std::size_t i = 0; i < std::size_t(width) * channels; ++i)
                out[i] = in[2 * i];
        });
    }
    if (raster.format.bit_depth >= 8 && has_alpha(raster.format) && alpha_opaque(raster)) {
        auto const pixel = raster.format.channels() * raster.format.bit_depth / 8u;
        auto const kept = pixel - raster.format.bit_depth / 8u;
        auto const opaque = Format { std::uint8_t(raster.format.colour_type == Rgba ? Rgb : Grey), raster.format.bit_depth };
        // Source and target overlap, hence memmove. For 8-bit Rgba, pixel is 4 and kept 3, so
        // pixel 1 moves from bytes 4 to 6 down to bytes 3 to 5.
        transform(raster, opaque, [pixel, kept](std::uint8_t const* in, std::uint8_t* out, std::uint32_t width) {
            for (std::uint32_t x = 0; x < width; ++x)
                std::memmove(out + x * kept, in + x * pixel, kept);
        });
    }
    // has_colour must be asked before all_neutral, which reads three samples per pixel.
    if (scope == ReductionScope::All && has_colour(raster.format) && all_neutral(raster)) {
        auto const sample = raster.format.bit_depth / 8u;
        auto const pixel = raster.format.channels() * sample;
        auto const alpha = has_alpha(raster.format);
        auto const grey = Format { std::uint8_t(alpha ? GreyAlpha : Grey), raster.format.bit_depth };
        auto const kept = grey.channels() * sample;
        transform(raster, grey, [sample, pixel, kept, alpha](std::uint8_t const* in, std::uint8_t* out, std::uint32_t width) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::memmove(out + x * kept, in + x * pixel, sample);
                if (alpha)
                    std::memmove(out + x * kept + sample, in + x * pixel + 3 * sample, sample);
            }
        });
    }
    if (raster.format.bit_depth != 8) {
        reduced.raster = std::move(raster);
        return reduced;
    }

    auto bits_per_pixel = raster.format.bits_per_pixel();
    if (raster.format.colour_type == Grey) {
        auto const depth = grey_depth(raster);
        if (depth < 8) {
            // grey_depth has made sure that the division is exact: at depth 2, level 170 becomes
            // 170 / 85 = 2.
            auto const step = 255u / ((1u << depth) - 1);
            transform(raster, Format { Grey, std::uint8_t(depth) }, [depth, step](std::uint8_t const* in, std::uint8_t* out, std::uint32_t width) {
                pack_row(out, width, depth, [&](std::uint32_t x) { return in[x] / step; });
            });
        }
        bits_per_pixel = depth;
    }
    auto const greyness_kept = scope == ReductionScope::KeepGreyness;
    // Grey that was narrowed above is left out by the depth test, but 8-bit grey may still gain:
    // levels 0 and 100 fit no narrower grey depth, yet make two palette entries at 1 bit. A
    // palette counts as colour, so grey formats stay out when greyness is kept. The result can be
    // ignored because a refusal changes nothing.
    if (raster.format.bit_depth == 8 && !(greyness_kept && !has_colour(raster.format)))
        to_palette(raster, reduced, bits_per_pixel);
    reduced.raster = std::move(raster);
    return reduced;
}

}
