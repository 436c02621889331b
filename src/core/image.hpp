#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmox_core {

// A still image: 8-bit RGBA, straight (not premultiplied) alpha, sRGB, rows packed
// without padding. Capture produces it; encoding, thumbnails, OCR and the loupe take it.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes

    static Image blank(std::uint32_t width, std::uint32_t height)
    {
        return Image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0) };
    }

    std::size_t stride() const { return std::size_t(width) * 4; }
    bool empty() const { return width == 0 || height == 0; }

    std::span<std::uint8_t> row(std::uint32_t y) { return { pixels.data() + y * stride(), stride() }; }
    std::span<std::uint8_t const> row(std::uint32_t y) const { return { pixels.data() + y * stride(), stride() }; }

    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return pixels.data() + y * stride() + std::size_t(x) * 4; }
    std::uint8_t const* pixel(std::uint32_t x, std::uint32_t y) const { return pixels.data() + y * stride() + std::size_t(x) * 4; }

    bool operator==(Image const&) const = default;
};

}
