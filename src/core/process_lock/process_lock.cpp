#include "core/process_lock/process_lock.hpp"

#include "platform/log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace velmox_core::process_lock {

static constexpr std::string_view log_target = "velmox_core::process_lock";

static velmox::Error system_failure(std::string message, int code)
{
    return velmox::Error { std::move(message), { std::generic_category().message(code) } };
}

velmox::Result<std::optional<ProcessLease>> ProcessLease::try_acquire(std::filesystem::path const& lock_file)
{
    auto const directory = lock_file.parent_path();
    if (!directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error)
            return velmox::fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    }

    int fd = -1;
    do {
        fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(system_failure(fmt::format("could not open {}", lock_file.string()), errno));

    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        int const code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return std::optional<ProcessLease>();
        return std::unexpected(system_failure(fmt::format("could not lock {}", lock_file.string()), code));
    }
    return std::optional<ProcessLease>(ProcessLease(lock_file, fd));
}

ProcessLease::ProcessLease(ProcessLease&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ProcessLease::~ProcessLease()
{
    if (m_fd < 0)
        return;
    if (::flock(m_fd, LOCK_UN) != 0)
        velmox::log::warn(log_target, "could not release process lease {}: {}", m_path.string(), std::generic_category().message(errno));
    ::close(m_fd);
}

}
