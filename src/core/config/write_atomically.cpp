/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The order
 * carries the guarantee: the directory has to exist before the temporary is created, the content
 * has to be complete before the rename, and the directory is synced last.
 */
#include "core/config/write_atomically.hpp"

#include "core/config/file_io.hpp"
#include "platform/file_io.hpp"
#include "core/text/unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

namespace velmox_core::config {

using velmox::platform::full_sync;
using velmox::platform::system_error;
using velmox::platform::write_all;

namespace fs = std::filesystem;
using velmox::platform::UniqueFd;

static fs::path temporary_path(fs::path const& target)
{
    auto name = target.filename().native();
    // A name that lossy UTF-8 conversion would alter is swapped for a fixed one. This affects only
    // the temporary; the rename still uses the target's real name.
    if (name.empty() || text::to_utf8_lossy(name) != name)
        name = "config.json";
    return target.parent_path() / fmt::format(".{}.tmp-{}", name, random_uuid_hex());
}

velmox::Result<> write_atomically(fs::path const& target, std::string_view content)
{
    auto const parent = target.parent_path();
    // A bare "config.json" has an empty parent and "/a/b/" has no filename; both are refused.
    if (parent.empty() || !target.has_filename())
        return velmox::fail(fmt::format("preferences path has no parent: {}", shown(target)));

    std::error_code error;
    fs::create_directories(parent, error);
    if (error)
        return velmox::fail(velmox::Error { fmt::format("could not create {}", shown(parent)), { error.message() } });

    auto const temporary = temporary_path(target);
    // O_EXCL makes an existing file or symlink of that name an error instead of opening it.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file)
        return velmox::fail(system_error(fmt::format("could not create {}", shown(temporary)), errno));

    if (auto error = fill_private_file(std::move(file), temporary, content))
        return velmox::fail(system_error(fmt::format("could not write {}", shown(temporary)), *error));

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        int const rename_error = errno;
        ::unlink(temporary.c_str());
        return velmox::fail(system_error(fmt::format("could not replace {}", shown(target)), rename_error));
    }

    UniqueFd directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return velmox::fail(std::generic_category().message(errno));
    if (auto sync_error = full_sync(directory.get()))
        return velmox::fail(std::generic_category().message(*sync_error));
    return {};
}

}
