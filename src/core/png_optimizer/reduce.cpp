#include "core/png_optimizer/reduce.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmox_core::png_optimizer {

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

// Keeps the bytes of each pixel that `keep` selects; pixels are `from` bytes wide.
template<typename Keep>
void repack(Raster& raster, unsigned from, unsigned to, Keep keep)
{
    for (auto& pass : raster.passes) {
        auto const pixels = pass.rows.size() / from;
        auto* data = pass.rows.data();
        for (std::size_t i = 0; i < pixels; ++i)
            keep(data + i * from, data + i * to);
        pass.rows.resize(pixels * to);
    }
}

bool all_samples_repeat_high_byte(Raster const& raster)
{
    for (auto const& pass : raster.passes) {
        for (std::size_t i = 0; i < pass.rows.size(); i += 2) {
            if (pass.rows[i] != pass.rows[i + 1])
                return false;
        }
    }
    return true;
}

bool alpha_opaque(Raster const& raster)
{
    auto const sample = raster.format.bit_depth / 8u;
    auto const pixel = raster.format.channels() * sample;
    for (auto const& pass : raster.passes) {
        for (std::size_t i = pixel - sample; i < pass.rows.size(); i += pixel) {
            for (unsigned b = 0; b < sample; ++b) {
                if (pass.rows[i + b] != 0xff)
                    return false;
            }
        }
    }
    return true;
}

bool all_neutral(Raster const& raster)
{
    auto const sample = raster.format.bit_depth / 8u;
    auto const pixel = raster.format.channels() * sample;
    for (auto const& pass : raster.passes) {
        auto const* data = pass.rows.data();
        for (std::size_t i = 0; i < pass.rows.size(); i += pixel) {
            if (std::memcmp(data + i, data + i + sample, sample) != 0 || std::memcmp(data + i, data + i + 2 * sample, sample) != 0)
                return false;
        }
    }
    return true;
}

// Packs one row of 8-bit values below 2^depth into `depth` bits each, leftmost pixel in
// the high bits.
void pack_row(std::uint8_t const* values, std::uint32_t width, unsigned depth, std::uint8_t* out)
{
    auto const per_byte = 8 / depth;
    auto const bytes = (std::size_t(width) * depth + 7) / 8;
    std::memset(out, 0, bytes);
    for (std::uint32_t x = 0; x < width; ++x)
        out[x / per_byte] |= std::uint8_t(values[x] << (8 - depth - (x % per_byte) * depth));
}

void unpack_row(std::uint8_t const* packed, std::uint32_t width, unsigned depth, std::uint8_t* values)
{
    auto const per_byte = 8 / depth;
    auto const mask = (1u << depth) - 1;
    for (std::uint32_t x = 0; x < width; ++x)
        values[x] = std::uint8_t(packed[x / per_byte] >> (8 - depth - (x % per_byte) * depth) & mask);
}

// Rewrites 8-bit single-channel rows as `depth`-bit rows; `map` turns each value into
// its packed value.
template<typename Map>
void narrow(Raster& raster, unsigned depth, Map map)
{
    std::vector<std::uint8_t> mapped;
    for (auto& pass : raster.passes) {
        if (pass.width == 0 || pass.height == 0)
            continue;
        auto const packed_bytes = (std::size_t(pass.width) * depth + 7) / 8;
        mapped.resize(pass.width);
        std::vector<std::uint8_t> rows(packed_bytes * pass.height);
        for (std::uint32_t y = 0; y < pass.height; ++y) {
            auto const* row = pass.rows.data() + std::size_t(y) * pass.width;
            for (std::uint32_t x = 0; x < pass.width; ++x)
                mapped[x] = map(row[x]);
            pack_row(mapped.data(), pass.width, depth, rows.data() + y * packed_bytes);
        }
        pass.rows = std::move(rows);
    }
    raster.format.bit_depth = std::uint8_t(depth);
}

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

void widen_indices(Raster& raster)
{
    auto const depth = raster.format.bit_depth;
    if (depth == 8)
        return;
    for (auto& pass : raster.passes) {
        if (pass.width == 0 || pass.height == 0)
            continue;
        auto const packed_bytes = raster.format.row_bytes(pass.width);
        std::vector<std::uint8_t> rows(std::size_t(pass.width) * pass.height);
        for (std::uint32_t y = 0; y < pass.height; ++y)
            unpack_row(pass.rows.data() + y * packed_bytes, pass.width, depth, rows.data() + std::size_t(y) * pass.width);
        pass.rows = std::move(rows);
    }
    raster.format.bit_depth = 8;
}

void reduce_indexed(Raster& raster)
{
    auto const original = raster.format.bit_depth;
    widen_indices(raster);
    std::uint8_t highest = 0;
    for (auto const& pass : raster.passes) {
        for (auto const index : pass.rows)
            highest = std::max(highest, index);
    }
    narrow(raster, std::min<unsigned>(original, depth_for_entries(highest + 1u)), [](std::uint8_t v) { return v; });
}

// The smallest depth that holds every 8-bit grey level exactly, or 8.
unsigned grey_depth(Raster const& raster)
{
    std::array<bool, 256> used {};
    for (auto const& pass : raster.passes) {
        for (auto const level : pass.rows)
            used[level] = true;
    }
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
        auto slot = (colour * 2654435761u) >> (32 - bits);
        while (true) {
            if (m_keys[slot] == colour && m_used[slot])
                return m_values[slot];
            if (!m_used[slot]) {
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
    std::array<bool, size> m_used {};
    std::vector<std::uint32_t> m_colours;
};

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
// raster untouched, when it has more.
bool to_palette(Raster& raster, Reduced& reduced, unsigned current_bits_per_pixel)
{
    auto const channels = raster.format.channels();
    ColourTable table;
    std::vector<std::vector<std::uint8_t>> indices;
    for (auto const& pass : raster.passes) {
        auto const pixels = pass.rows.size() / channels;
        std::vector<std::uint8_t> out(pixels);
        std::uint32_t last_key = 0;
        int last_index = -1;
        for (std::size_t i = 0; i < pixels; ++i) {
            auto const key = pixel_key(pass.rows.data() + i * channels, channels);
            if (key != last_key || last_index < 0) {
                last_index = table.index_of(key);
                if (last_index < 0)
                    return false;
                last_key = key;
            }
            out[i] = std::uint8_t(last_index);
        }
        indices.push_back(std::move(out));
    }
    auto const& colours = table.colours();
    auto const depth = depth_for_entries(unsigned(colours.size()));
    if (depth >= current_bits_per_pixel)
        return false;

    // Translucent entries first, so that tRNS can stop at the last of them.
    std::vector<std::uint8_t> order(colours.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::uint8_t(i);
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

    for (std::size_t p = 0; p < raster.passes.size(); ++p)
        raster.passes[p].rows = std::move(indices[p]);
    raster.format = Format { Indexed, 8 };
    narrow(raster, depth, [&](std::uint8_t v) { return remap[v]; });
    return true;
}

}

Reduced reduce(Raster raster, ReductionScope scope)
{
    Reduced reduced;
    if (scope == ReductionScope::None) {
        reduced.raster = std::move(raster);
        return reduced;
    }
    if (raster.format.colour_type == Indexed) {
        reduce_indexed(raster);
        reduced.raster = std::move(raster);
        return reduced;
    }

    if (raster.format.bit_depth == 16 && all_samples_repeat_high_byte(raster)) {
        repack(raster, 2, 1, [](std::uint8_t const* from, std::uint8_t* to) { to[0] = from[0]; });
        raster.format.bit_depth = 8;
    }
    if (raster.format.bit_depth >= 8 && has_alpha(raster.format) && alpha_opaque(raster)) {
        auto const pixel = raster.format.channels() * raster.format.bit_depth / 8;
        auto const kept = pixel - raster.format.bit_depth / 8;
        repack(raster, pixel, kept, [kept](std::uint8_t const* from, std::uint8_t* to) { std::memmove(to, from, kept); });
        raster.format.colour_type = raster.format.colour_type == Rgba ? Rgb : Grey;
    }
    if (scope == ReductionScope::All && has_colour(raster.format) && all_neutral(raster)) {
        auto const sample = raster.format.bit_depth / 8u;
        auto const pixel = raster.format.channels() * sample;
        auto const alpha = has_alpha(raster.format);
        repack(raster, pixel, alpha ? 2 * sample : sample, [sample, alpha](std::uint8_t const* from, std::uint8_t* to) {
            std::memmove(to, from, sample);
            if (alpha)
                std::memmove(to + sample, from + 3 * sample, sample);
        });
        raster.format.colour_type = alpha ? GreyAlpha : Grey;
    }
    if (raster.format.bit_depth != 8) {
        reduced.raster = std::move(raster);
        return reduced;
    }

    auto bits_per_pixel = raster.format.bits_per_pixel();
    if (raster.format.colour_type == Grey) {
        auto const depth = grey_depth(raster);
        if (depth < 8) {
            auto const step = 255u / ((1u << depth) - 1);
            narrow(raster, depth, [step](std::uint8_t v) { return std::uint8_t(v / step); });
        }
        bits_per_pixel = depth;
    }
    auto const greyness_kept = scope == ReductionScope::KeepGreyness;
    if (raster.format.bit_depth == 8 && !(greyness_kept && !has_colour(raster.format)))
        to_palette(raster, reduced, bits_per_pixel);
    reduced.raster = std::move(raster);
    return reduced;
}

}
