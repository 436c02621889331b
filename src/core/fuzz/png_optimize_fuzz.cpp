// libFuzzer target for the PNG optimiser's input: any bytes either fail with a message or
// give a PNG with the same pixels, which the optimiser accepts again.

#include "core/fuzz/check.hpp"
#include "core/png_optimizer/optimizer.hpp"

#include <spng.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using namespace velmox_core::png_optimizer;
using velmox_fuzz::check;

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba16;

    bool operator==(Pixels const&) const = default;
};

// Decoded with libspng, which the optimiser does not use, so the two cannot agree on a fault.
static std::optional<Pixels> decode(std::span<std::uint8_t const> png)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
    spng_set_crc_action(context.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    spng_set_png_buffer(context.get(), png.data(), png.size());
    spng_ihdr header;
    std::size_t length = 0;
    if (spng_get_ihdr(context.get(), &header) || spng_decoded_image_size(context.get(), SPNG_FMT_RGBA16, &length) || length > (64u << 20))
        return std::nullopt;
    Pixels pixels { header.width, header.height, std::vector<std::uint8_t>(length) };
    if (spng_decode_image(context.get(), pixels.rgba16.data(), length, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS))
        return std::nullopt;
    return pixels;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the level, so every level's reductions and filters are reached.
    auto const level = std::uint8_t(data[0] % (max_level + 1));
    std::span<std::uint8_t const> const png(data + 1, size - 1);

    auto optimized = optimize(png, level);
    if (!optimized) {
        check(!optimized.error().message.empty());
        return 0;
    }
    auto const before = decode(png);
    if (before)
        check(decode(*optimized) == before);
    check(optimize(*optimized, level).has_value());
    return 0;
}
