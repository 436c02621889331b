/*
 * Reads a file to its end through a plain descriptor, in blocks of up to 64 KiB, and returns
 * either all the bytes or the system's error text.
 */
#include "editor/session/media/read_file.hpp"

#include "platform/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmox_editor::session::media {

velmox::Result<std::string> read_whole_file(std::filesystem::path const& path)
{
    velmox::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return velmox::fail(std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    while (true) {
        auto const count = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return velmox::fail(std::strerror(errno));
        if (count == 0)
            return bytes;
        // A read may return less than the buffer holds, so only `count` bytes are valid.
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}
