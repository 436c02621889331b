#include "app/commands/commands.hpp"

#include "app/delivery/delivery.hpp"
#include "app/delivery/editor.hpp"
#include "core/encode/png.hpp"
#include "core/library/library.hpp"
#include "core/thumbnail/thumbnail.hpp"
#include "platform/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/core.h>
#include <algorithm>
#include <future>
#include <variant>
#include <vector>

namespace velmox::application {

static Result<std::vector<std::uint8_t>> read_whole_file(std::filesystem::path const& path)
{
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(platform::system_error(fmt::format("could not read {}", path.string()), errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        auto const count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(platform::system_error(fmt::format("could not read {}", path.string()), errno));
        if (count == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

static std::uint32_t big_endian_at(std::span<std::uint8_t const> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

static bool has_png_signature(std::span<std::uint8_t const> bytes)
{
    static constexpr std::uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    return bytes.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

// The most pixels a picture to annotate may have: the thumbnailer's own limit, so that a
// header claiming a huge canvas is refused before anything is decoded.
static constexpr std::uint64_t max_pixels = 256ull * 1024 * 1024;

// What the editor can open: a PNG that decodes whole (a truncated one does not), or another
// picture that the thumbnailer decodes, whose thumbnail then comes along. Anything else is
// refused before it reaches the library.
static Result<std::variant<velmox_core::Image, velmox_core::thumbnail::GeneratedThumbnail>> decode_for_editor(std::span<std::uint8_t const> bytes,
    std::uint32_t width, std::uint32_t height)
{
    if (!has_png_signature(bytes))
        return velmox_core::thumbnail::generate_still_bytes(bytes, 480);
    if (std::uint64_t(width) * height > max_pixels)
        return fail(fmt::format("a {}×{} picture is larger than {} pixels", width, height, max_pixels));
    return velmox_core::encode::decode_png(bytes);
}

// The check that a PNG decodes whole runs on a thread of its own while the editor's host loads
// here, which it would do next anyway. Any other picture is decoded here first: its decoder
// may load libraries of its own, which must not happen while the host's are loading.
static Result<std::variant<velmox_core::Image, velmox_core::thumbnail::GeneratedThumbnail>> decode_beside_host(std::span<std::uint8_t const> bytes,
    std::uint32_t width, std::uint32_t height)
{
    if (!has_png_signature(bytes))
        return decode_for_editor(bytes, width, height);
    auto decoding = std::async(std::launch::async | std::launch::deferred, [&] { return decode_for_editor(bytes, width, height); });
    velmox_editor::session::load_editor_host();
    return decoding.get();
}

// Files the picture with its thumbnail. Its bytes and pixels end here: the editor reads the
// filed copy itself, and a decoded full-screen picture held for the whole session would double
// what the open editor's process keeps.
static Result<delivery::Library> file_picture(std::filesystem::path const& file)
{
    auto const bytes = TRY(read_whole_file(file));
    // The size comes from a PNG header; any other picture is filed all the same, sized 0×0.
    bool const png = bytes.size() >= 24 && std::string_view(reinterpret_cast<char const*>(bytes.data()) + 12, 4) == "IHDR";
    auto const width = png ? big_endian_at(bytes, 16) : 0;
    auto const height = png ? big_endian_at(bytes, 20) : 0;
    auto decoded = decode_beside_host(bytes, width, height);
    if (!decoded)
        return fail(fmt::format("could not read {}", file.string()),
            std::move(decoded).error().context("not an image the editor can open"));

    auto library = TRY(delivery::open_library());
    auto const entry = TRY(library.add(bytes, width, height));
    if (auto* image = std::get_if<velmox_core::Image>(&*decoded))
        delivery::store_still_thumbnail(library, entry, *image);
    else
        delivery::store_still_thumbnail(library, entry, std::get<velmox_core::thumbnail::GeneratedThumbnail>(std::move(*decoded)));
    return library;
}

Result<> annotate_command(cli::Annotate const& annotate)
{
    auto library = TRY(file_picture(annotate.file));

    cli::Delivery options;
    options.out = annotate.out.value_or(annotate.file);
    // Without --out the result goes back over the input, as the command's help says.
    if (!annotate.out)
        options.existing_out = cli::ExistingOut::Replace;
    options.clipboard = annotate.clipboard;
    auto const outcome = TRY(delivery::open_editor(library, {}, options));
    if (TRY(delivery::editor_follow_up(outcome)))
        return {};
    if (outcome.saves == 0) {
        fmt::print("closed without saving\n");
        std::fflush(stdout);
    }
    return {};
}

}
