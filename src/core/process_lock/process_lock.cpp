/*
 * Takes an exclusive flock on a file and holds it for as long as a ProcessLease lives. try_acquire
 * prepares the directory, opens the file and locks it, and only then builds the lease, so a new
 * lease owns a locked descriptor. Moving hands the descriptor on, and the destructor of the lease
 * that ends up with it unlocks and closes.
 */
#include "core/process_lock/process_lock.hpp"

#include "core/config/file_io.hpp"
#include "platform/file_io.hpp"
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

velmox::Result<std::optional<ProcessLease>> ProcessLease::try_acquire(std::filesystem::path const& lock_file)
{
    auto const directory = lock_file.parent_path();
    if (!directory.empty()) {
        // The lock files live in the application support directory, which whoever creates
        // it makes private.
        std::error_code error;
        // True only when the directory was made just now; one that already existed keeps its
        // permissions.
        if (std::filesystem::create_directories(directory, error))
            std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
        if (error)
            return velmox::fail(fmt::format("could not create {}", config::shown(directory)), velmox::Error { error.message(), {} });
    }

    int fd = -1;
    do {
        fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(velmox::platform::system_error(fmt::format("could not open {}", config::shown(lock_file)), errno));

    int locked = -1;
    do {
        // The lock belongs to this one opening of the file, so a second attempt within the same
        // process is refused too.
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved first, since close may overwrite errno.
        int const code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return std::optional<ProcessLease>();
        return std::unexpected(velmox::platform::system_error(fmt::format("could not lock {}", config::shown(lock_file)), code));
    }
    return std::optional<ProcessLease>(ProcessLease(lock_file, fd));
}

// The -1 left in other makes its destructor leave the lock alone.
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
        velmox::log::warn(log_target, "could not release process lease {}: {}", config::shown(m_path), std::generic_category().message(errno));
    ::close(m_fd);
}

}
