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

velmox::Error system_error(std::string message, int error)
{
    return velmox::Error { std::move(message), { std::generic_category().message(error) } };
}

std::optional<int> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::optional<int> full_sync(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return std::nullopt;
}

std::optional<int> fill_private_file(output::UniqueFd file, std::filesystem::path const& path, std::string_view bytes)
{
    auto error = ::fchmod(file.get(), 0600) != 0 ? std::optional<int>(errno) : std::nullopt;
    if (!error)
        error = write_all(file.get(), bytes);
    if (!error)
        error = full_sync(file.get());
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
