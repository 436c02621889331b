/*
 * Derives directories below the user's home from HOME and creates the one that holds application
 * state. The path functions build on home_directory and hand its errors on through TRY, while
 * create_app_support_dir alone touches the file system.
 */
#include "core/config/directories.hpp"

#include "core/config/file_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>
#include <sys/stat.h>
#include <system_error>

namespace velmox_core::config {

using velmox::platform::system_error;

namespace fs = std::filesystem;

// An empty HOME would otherwise turn every state path into one relative to the working
// directory, so it counts as unset.
static velmox::Result<fs::path> home_directory()
{
    char const* home = std::getenv("HOME");
    if (!home || !*home)
        return velmox::fail("HOME is not set");
    fs::path path(home);
    if (!path.is_absolute())
        return velmox::fail(fmt::format("HOME is not an absolute path: {}", shown(path)));
    return path;
}

velmox::Result<fs::path> app_support_dir()
{
    return TRY(home_directory()) / "Library" / "Application Support" / "Velmox";
}

velmox::Result<fs::path> create_app_support_dir()
{
    auto directory = TRY(app_support_dir());
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        return velmox::fail(velmox::Error { fmt::format("could not create {}", shown(directory)), { error.message() } });
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0)
        return velmox::fail(std::generic_category().message(errno));
    // create_directories leaves the mode of an existing directory alone and cuts that of a new one
    // by the umask, so the mode is set here in both cases. Mode 0700 shuts out the group and other
    // users.
    if (::chmod(directory.c_str(), 0700) != 0)
        return velmox::fail(system_error(fmt::format("could not protect {}", shown(directory)), errno));
    return directory;
}

velmox::Result<fs::path> default_screenshot_directory()
{
    return TRY(home_directory()) / "Pictures" / "screenshots";
}

}
