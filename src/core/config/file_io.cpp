#include "core/config/file_io.hpp"

#include "core/text/unicode.hpp"

#include <cerrno>
#include <fmt/core.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <uuid/uuid.h>

namespace velmox_core::config {

std::string shown(std::filesystem::path const& path)
{
    return text::to_utf8_lossy(path.native());
}

std::optional<int> fill_private_file(velmox::platform::UniqueFd file, std::filesystem::path const& path, std::string_view bytes)
{
    auto error = ::fchmod(file.get(), 0600) != 0 ? std::optional<int>(errno) : std::nullopt;
    if (!error)
        error = velmox::platform::write_all(file.get(), bytes);
    if (!error)
        error = velmox::platform::full_sync(file.get());
    file.reset();
    if (error)
        ::unlink(path.c_str());
    return error;
}

std::string random_uuid_hex()
{
    // libuuid reads the kernel's entropy source and falls back to its own generator
    // when that is unavailable, so a name can always be made; the names only need to
    // differ, not to be secret.
    uuid_t uuid;
    uuid_generate_random(uuid);
    std::string hex;
    hex.reserve(32);
    for (auto byte : uuid)
        hex += fmt::format("{:02x}", static_cast<unsigned>(byte));
    return hex;
}

}
