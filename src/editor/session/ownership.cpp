/*
 * Decides which editor process is current through a token file in the library root. A claim
 * renames a freshly written token over the shared name, so an earlier session finds a foreign
 * token at its next check. That check reads through a descriptor kept in m_file, which const calls
 * change without a lock, so one object must not be checked from two threads at once. A read error
 * is reported as a failure, not as lost ownership.
 */
#include "editor/session/ownership.hpp"

#include "core/filename/filename.hpp"
#include "platform/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmox_editor::session::ownership {

namespace fs = std::filesystem;
using velmox::fail;
using velmox::Result;

static constexpr char const* token_file_name = "editor-owner";
static constexpr std::size_t token_random_length = 16;

Result<EditorOwnership> EditorOwnership::claim(fs::path const& library_root)
{
    // In process 4242 the token starts with "4242-"; it also names the temporary file, which keeps
    // racing claims from writing into the same one.
    auto token = fmt::format("{}-{}", ::getpid(), velmox_core::filename::random_suffix(token_random_length));
    auto const path = library_root / token_file_name;
    auto const temporary = library_root / fmt::format(".{}-{}.tmp", token_file_name, token);

    {
        velmox::platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd)
            return fail(velmox::platform::system_error(fmt::format("could not write {}", temporary.string()), errno));
        if (auto const error = velmox::platform::write_all(fd.get(), token + "\n")) {
            ::unlink(temporary.c_str());
            return fail(velmox::platform::system_error(fmt::format("could not write {}", temporary.string()), *error));
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        int const error = errno;
        ::unlink(temporary.c_str());
        return fail(velmox::platform::system_error(fmt::format("could not replace {}", path.string()), error));
    }
    return EditorOwnership(path, std::move(token));
}

Result<int> EditorOwnership::token_file() const
{
    // A claim renames its own file over the token and a removal unlinks it; either leaves
    // the file held here without a name.
    if (m_file) {
        struct stat status { };
        if (::fstat(m_file.get(), &status) == 0 && status.st_nlink > 0)
            return m_file.get();
        m_file.reset();
    }
    velmox::platform::UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(velmox::platform::system_error(fmt::format("could not read {}", m_path.string()), errno));
    m_file = std::move(fd);
    // The descriptor stays owned by m_file, so callers must not close it.
    return m_file.get();
}

Result<bool> EditorOwnership::is_current() const
{
    auto const fd = TRY(token_file());
    // One read holds a token and its line feed; longer text is read on to its end.
    std::string text;
    char buffer[256];
    for (;;) {
        // Reading at an explicit offset leaves the file position alone, so the kept descriptor
        // starts at 0 on each check. A 300-byte file takes two reads, 256 bytes and then 44, and
        // the short one ends the loop.
        auto const count = ::pread(fd, buffer, sizeof buffer, off_t(text.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int const error = errno;
            // Dropping the descriptor makes the next check open the file afresh.
            m_file.reset();
            return fail(velmox::platform::system_error(fmt::format("could not read {}", m_path.string()), error));
        }
        text.append(buffer, std::size_t(count));
        if (std::size_t(count) < sizeof buffer)
            break;
    }
    while (!text.empty() && std::string_view(" \t\n\r\v\f").find(text.back()) != std::string_view::npos)
        text.pop_back();
    return text == m_token;
}

}
