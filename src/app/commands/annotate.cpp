#include "app/commands/commands.hpp"

#include "app/delivery/delivery.hpp"
#include "app/delivery/editor.hpp"
#include "core/library/library.hpp"
#include "platform/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/core.h>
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

Result<> annotate_command(cli::Annotate const& annotate)
{
    auto const bytes = TRY(read_whole_file(annotate.file));
    auto library = TRY(delivery::open_library());
    // The size comes from a PNG header; anything else is filed all the same, sized 0×0.
    bool const png = bytes.size() >= 24 && std::string_view(reinterpret_cast<char const*>(bytes.data()) + 12, 4) == "IHDR";
    auto const width = png ? big_endian_at(bytes, 16) : 0;
    auto const height = png ? big_endian_at(bytes, 20) : 0;
    auto const entry = TRY(library.add(bytes, width, height));
    delivery::store_still_thumbnail(library, entry, bytes);

    cli::Delivery options;
    options.out = annotate.out.value_or(annotate.file);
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
