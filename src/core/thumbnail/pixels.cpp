#include "core/thumbnail/thumbnail.hpp"

#include "core/encode/png.hpp"

#include <algorithm>
#include <cmath>

namespace velmox_core::thumbnail {

using velmox::fail;
using velmox::Result;

namespace {

// The source pixels one output pixel covers along one axis, each with the share of it that
// lies inside (in 1/65536ths, summing to 65536 for the output pixel).
struct Span {
    std::uint32_t first = 0;
    std::vector<std::uint32_t> weights;
};

std::vector<Span> spans(std::uint32_t source, std::uint32_t target)
{
    std::vector<Span> result(target);
    double const step = double(source) / target;
    for (std::uint32_t i = 0; i < target; ++i) {
        double const begin = i * step;
        double const end = std::min<double>(source, (i + 1) * step);
        auto& span = result[i];
        span.first = std::uint32_t(begin);
        std::uint32_t total = 0;
        for (auto x = span.first; x < source && x < end; ++x) {
            double const covered = std::min<double>(end, x + 1) - std::max<double>(begin, x);
            auto const weight = std::uint32_t(std::lround(covered / step * 65536));
            span.weights.push_back(weight);
            total += weight;
        }
        // Rounding leaves the sum a little off; the largest share takes the difference.
        auto largest = std::ranges::max_element(span.weights);
        *largest = *largest + 65536 - total;
    }
    return result;
}

// An opaque image, as every screen capture is: the weighting by alpha cancels out (every
// weight carries the same factor 255), so plain weighted sums give the same pixels in 32-bit
// arithmetic, which the compiler turns into vector code.
Image shrink_opaque(Image const& image, std::uint32_t width, std::uint32_t height)
{
    auto const columns = spans(image.width, width);
    auto const rows = spans(image.height, height);
    // A source byte times a weight is below 2^24, and a row's weights sum to 2^16.
    std::vector<std::uint32_t> row_sum(std::size_t(image.width) * 4);
    auto out = Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::ranges::fill(row_sum, 0);
        auto const& row_span = rows[y];
        for (std::size_t k = 0; k < row_span.weights.size(); ++k) {
            auto const weight = row_span.weights[k];
            auto const* source = image.row(row_span.first + std::uint32_t(k)).data();
            for (std::size_t i = 0; i < row_sum.size(); ++i)
                row_sum[i] += source[i] * weight;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            auto const& column_span = columns[x];
            std::uint64_t total[3] {};
            for (std::size_t k = 0; k < column_span.weights.size(); ++k) {
                auto const* sum = &row_sum[(std::size_t(column_span.first) + k) * 4];
                for (int c = 0; c < 3; ++c)
                    total[c] += std::uint64_t(sum[c]) * column_span.weights[k];
            }
            auto* pixel = out.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t((total[c] + (std::uint64_t(1) << 31)) >> 32);
            pixel[3] = 255;
        }
    }
    return out;
}

// Averages with colour weighted by alpha, so that transparent pixels lend no colour.
Image shrink(Image const& image, std::uint32_t width, std::uint32_t height)
{
    std::uint8_t alpha = 255;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        alpha &= image.pixels[i];
    if (alpha == 255)
        return shrink_opaque(image, width, height);
    auto const columns = spans(image.width, width);
    auto const rows = spans(image.height, height);
    // One output row at a time: the weighted sum of its source rows, then of its columns.
    std::vector<std::uint64_t> row_sum(std::size_t(image.width) * 4);
    auto out = Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::ranges::fill(row_sum, 0);
        auto const& row_span = rows[y];
        for (std::size_t k = 0; k < row_span.weights.size(); ++k) {
            auto const weight = row_span.weights[k];
            auto const* source = image.row(row_span.first + std::uint32_t(k)).data();
            for (std::uint32_t x = 0; x < image.width; ++x, source += 4) {
                auto const alpha_weight = std::uint64_t(source[3]) * weight;
                auto* sum = &row_sum[std::size_t(x) * 4];
                sum[0] += source[0] * alpha_weight;
                sum[1] += source[1] * alpha_weight;
                sum[2] += source[2] * alpha_weight;
                sum[3] += alpha_weight;
            }
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            auto const& column_span = columns[x];
            std::uint64_t total[4] {};
            for (std::size_t k = 0; k < column_span.weights.size(); ++k) {
                auto const* sum = &row_sum[(std::size_t(column_span.first) + k) * 4];
                for (int c = 0; c < 4; ++c)
                    total[c] += sum[c] * column_span.weights[k];
            }
            auto* pixel = out.pixel(x, y);
            auto const alpha = total[3];
            // Both weights are in 1/65536ths, so full coverage of an opaque pixel is 255 << 32.
            pixel[3] = std::uint8_t((alpha + (std::uint64_t(1) << 31)) >> 32);
            if (alpha == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::uint8_t(std::min<std::uint64_t>(255, (total[c] + alpha / 2) / alpha));
        }
    }
    return out;
}

}

Result<GeneratedThumbnail> generate_still_image(Image const& image, std::uint32_t max_dimension)
{
    if (image.empty())
        return fail("thumbnail source is empty");
    if (max_dimension == 0)
        return fail("thumbnail maximum dimension must be greater than zero");
    auto width = image.width;
    auto height = image.height;
    if (std::max(width, height) > max_dimension) {
        double const scale = double(max_dimension) / std::max(width, height);
        width = std::clamp<std::uint32_t>(std::uint32_t(std::lround(width * scale)), 1, max_dimension);
        height = std::clamp<std::uint32_t>(std::uint32_t(std::lround(height * scale)), 1, max_dimension);
    }
    auto const small = width == image.width && height == image.height ? image : shrink(image, width, height);
    auto png = TRY(encode::encode_png(small));
    return GeneratedThumbnail { std::move(png), width, height };
}

}
