#include "core/thumbnail/thumbnail.hpp"

#include "core/encode/still.hpp"
#include "core/encode/vips.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

namespace velmox_core::thumbnail {

using velmox::Error;
using velmox::fail;
using velmox::Result;

static constexpr char const* zero_maximum = "thumbnail maximum dimension must be greater than zero";

Result<GeneratedThumbnail> generate_still_bytes(std::span<std::uint8_t const> bytes, std::uint32_t max_dimension)
{
    if (bytes.empty())
        return fail("thumbnail source is empty");
    if (max_dimension == 0)
        return fail(zero_maximum);
    TRY(vips::ensure_started());
    // libvips thumbnails take an int; a larger bound than any image allowed is the same.
    auto const bound = int(std::min<std::uint32_t>(max_dimension, VIPS_MAX_COORD));

    // The header alone tells the size, so an oversized image is refused before decoding.
    VipsImage* raw = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!raw)
        return fail("ImageIO could not open the thumbnail source", Error { vips::take_error(), {} });
    vips::ImagePtr header(raw);
    if (auto limit = vips::check_pixel_limit(header.get()); !limit)
        return fail("ImageIO could not open the thumbnail source", std::move(limit).error());
    header.reset();

    // Shrinks while decoding where the format allows it (JPEG), applies the EXIF
    // orientation and never enlarges.
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &raw, bound,
            "height", bound, "size", VIPS_SIZE_DOWN, nullptr)
        != 0)
        return fail("ImageIO could not create a thumbnail", Error { vips::take_error(), {} });
    vips::ImagePtr thumbnail(raw);
    auto image = vips::to_rgba(thumbnail.get());
    if (!image)
        return fail("ImageIO could not create a thumbnail", std::move(image).error());
    if (image->width == 0 || image->height == 0)
        return fail("ImageIO created an empty thumbnail");
    if (image->width > max_dimension || image->height > max_dimension)
        return fail("ImageIO thumbnail exceeds the requested maximum dimension");
    auto png = TRY(encode::encode_still(*image, encode::StillFormat::Png));
    return GeneratedThumbnail { std::move(png), image->width, image->height };
}

static Result<std::vector<std::uint8_t>> read_file(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        bytes.reserve(std::size_t(status.st_size));
    std::uint8_t chunk[1 << 16];
    while (true) {
        auto const count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            auto const error = errno;
            ::close(fd);
            return fail(std::strerror(error));
        }
        if (count == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    ::close(fd);
    return bytes;
}

Result<GeneratedThumbnail> generate_still(std::filesystem::path const& path, std::uint32_t max_dimension)
{
    if (max_dimension == 0)
        return fail(zero_maximum);
    auto bytes = read_file(path);
    if (!bytes)
        return fail(fmt::format("could not read thumbnail source {}", path.string()), std::move(bytes).error());
    auto thumbnail = generate_still_bytes(*bytes, max_dimension);
    if (!thumbnail)
        return fail(fmt::format("could not thumbnail {}", path.string()), std::move(thumbnail).error());
    return thumbnail;
}

}
