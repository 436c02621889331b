/*
 * Reads the change counter straight out of the database file, on a descriptor opened at the first
 * call and kept for later ones; a missing file, a short read or write-ahead-log mode comes back as
 * an error.
 */
#include "core/sqlite_watch.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace velmox_core::sqlite {

// The database header: the file format's write version at offset 18 (2 in write-ahead-log
// mode) and the big-endian change counter at offset 24.
static constexpr off_t header_from = 18;
static constexpr std::size_t write_version_at = 0;
static constexpr std::size_t counter_at = 6;

Result<std::uint32_t> CommitWatch::change_counter()
{
    if (!m_file) {
        // In-memory and temporary databases have a null or empty path.
        char const* path = sqlite3_db_filename(m_connection.raw(), "main");
        if (!path || !*path)
            return velmox::fail("the database has no file");
        m_file = velmox::platform::UniqueFd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!m_file)
            return velmox::fail(std::strerror(errno));
    }
    unsigned char header[10] = {};
    auto const count = ::pread(m_file.get(), header, sizeof header, header_from);
    if (count != ssize_t(sizeof header))
        return velmox::fail(count < 0 ? std::strerror(errno) : "the database header is incomplete");
    if (header[write_version_at] == 2)
        return velmox::fail("the database counts its commits in its write-ahead log");
    // Big-endian, so the bytes 0, 0, 1, 5 give 1 << 8 | 5 = 261.
    return std::uint32_t(header[counter_at]) << 24 | std::uint32_t(header[counter_at + 1]) << 16
        | std::uint32_t(header[counter_at + 2]) << 8 | header[counter_at + 3];
}

}
