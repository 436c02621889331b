#pragma once

#include "core/sqlite.hpp"
#include "platform/file_io.hpp"

#include <cstdint>

namespace velmox_core::sqlite {

// Whether anything may have been committed to a connection's database since an earlier look,
// asked as often as a loop turns. A rollback-journal database counts every committed write,
// of any connection or process, in its header; reading those bytes on a descriptor kept open
// costs one read, without a lock, a statement or a look for journal files.
class CommitWatch {
public:
    // Watches the main database of the connection, which must outlive the watch.
    explicit CommitWatch(Connection& connection)
        : m_connection(connection)
    {
    }

    // The header's change counter; fails when the file cannot be read, and for a database
    // in write-ahead-log mode, whose commits the header does not count.
    Result<std::uint32_t> change_counter();

private:
    Connection& m_connection;
    velmox::platform::UniqueFd m_file;
};

}
