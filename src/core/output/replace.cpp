/*
 * Builds the new content in a temporary file beside the target and moves it into place with one
 * rename. The order matters: the mode, the bytes and the sync must all succeed before the rename,
 * because from then on the target's name leads to the new file.
 */
#include "core/output/replace.hpp"

#include "core/output/unique.hpp"
#include "core/text/unicode.hpp"
#include "platform/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmox_core::output {

namespace fs = std::filesystem;
using velmox::platform::full_sync;
using velmox::platform::system_error;
using velmox::platform::UniqueFd;
using velmox::platform::write_all;

static std::string shown(fs::path const& path)
{
    return text::to_utf8_lossy(path.native());
}

velmox::Result<> replace_file(fs::path const& requested, std::span<std::uint8_t const> bytes)
{
    // Renaming over a link would replace the link itself and leave the file it names as it was.
    std::error_code error;
    auto target = fs::canonical(requested, error);
    // A file that does not exist yet cannot be resolved; the path is then used as given.
    if (error)
        target = requested;
    // A bare name such as "a.png" has an empty parent. The temporary file must share the target's
    // folder, since a rename cannot cross file systems.
    auto const folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();

    struct stat existing {};
    bool const exists = ::stat(target.c_str(), &existing) == 0;
    auto const temporary = hidden_temporary_path(folder, "tmp");
    // When replacing, the file starts as 0600, so that the content of a private file is not
    // readable by others before fchmod sets the old bits.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666));
    if (!file)
        return velmox::fail(system_error(fmt::format("could not write {}", shown(requested)), errno));

    // Holds the errno of the first step that failed; empty means success.
    auto written = [&]() -> std::optional<int> {
        if (exists && ::fchmod(file.get(), existing.st_mode & 07777) != 0)
            return errno;
        if (auto failed = write_all(file.get(), bytes))
            return failed;
        return full_sync(file.get());
    }();
    file.reset();
    if (written) {
        ::unlink(temporary.c_str());
        return velmox::fail(system_error(fmt::format("could not write {}", shown(requested)), *written));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, because unlink may change errno.
        int const failed = errno;
        ::unlink(temporary.c_str());
        return velmox::fail(system_error(fmt::format("could not replace {}", shown(requested)), failed));
    }
    // Best effort: the file itself is synced, and some file systems refuse to sync a folder.
    if (UniqueFd const directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory)
        (void)full_sync(directory.get());
    return {};
}

}
