#pragma once

#include "platform/error.hpp"
#include "platform/huge_pages.hpp"

#include <optional>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

// File-descriptor steps every writer of files shares. Any thread.
namespace velmox::platform {

// Owns a file descriptor and closes it when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Closes now. Errors of close(2) are not reported: callers that need the data on disk
    // have synced it before.
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Writes every byte, continuing partial writes and retrying interrupted ones. Returns the
// errno of a failure (EIO for a write that accepts nothing).
std::optional<int> write_all(int fd, std::string_view bytes);
std::optional<int> write_all(int fd, std::span<std::uint8_t const> bytes);

// As `write_all`, for a file that is synced as soon as it is written. A large block that
// starts on a page boundary, written at a page-aligned offset, goes straight to the device
// (O_DIRECT) in whole pages: a file synced at once gains nothing from the page cache, and
// filling tens of megabytes of fresh cache costs more than the device's write (several
// times more on a virtual machine). The last partial page, and everything a file system
// refuses to take that way, goes through the cache as usual.
std::optional<int> write_all_uncached(int fd, std::span<std::uint8_t const> bytes);

// Reads from the current offset to the end of the file into `buffer`, whose size on entry is
// the expected length (a hint: a longer file is read whole); `buffer` ends holding exactly
// what was read. Returns the errno of a failure.
std::optional<int> read_to_end(int fd, HugeByteBuffer& buffer);

// Whether the file at `path` holds exactly `expected`, read a piece at a time through small
// buffers of its own, so that checking a large file touches little fresh memory. Whole pages
// come straight from the device (O_DIRECT) where the file system allows it: for a file just
// written that way, which the page cache does not hold, and whose fresh cache would cost
// more than the device's read. The pieces of a large file are read by up to four threads at
// once, each with a descriptor of its own, as a device answers several reads in flight
// sooner than the same reads one after another. Returns the errno of a failure.
std::expected<bool, int> file_holds_exactly(std::filesystem::path const& path, std::span<std::uint8_t const> expected);

// Flushes the file to permanent storage, retrying while interrupted. Linux has no
// F_FULLFSYNC: fsync already asks the device to flush its cache.
std::optional<int> full_sync(int fd);

// Closes every descriptor above standard error. For a process that outlives its starter,
// before it opens anything of its own. Never fails.
void close_inherited_descriptors();

// An error with `message` and the system's text for `error` (an errno value) as cause.
velmox::Error system_error(std::string message, int error);

}
