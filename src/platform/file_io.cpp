#include "platform/file_io.hpp"

#include <cerrno>
#include <system_error>

namespace velmox::platform {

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

std::optional<int> write_all(int fd, std::span<std::uint8_t const> bytes)
{
    return write_all(fd, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

std::optional<int> full_sync(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return std::nullopt;
}

void close_inherited_descriptors()
{
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
}

velmox::Error system_error(std::string message, int error)
{
    return velmox::Error { std::move(message), { std::generic_category().message(error) } };
}

}
