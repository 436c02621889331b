#include "core/config/preferences.hpp"

#include "core/config/directories.hpp"
#include "core/config/file_io.hpp"
#include "core/config/preferences_json.hpp"
#include "core/config/write_atomically.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <sys/stat.h>

namespace velmox_core::config {

namespace fs = std::filesystem;

velmox::Result<> Preferences::save() const
{
    auto const path = TRY(app_support_dir()) / "config.json";

    // Every save closes the directory again, in case someone opened it up.
    auto const directory = path.parent_path();
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        return velmox::fail(velmox::Error { fmt::format("could not create {}", shown(directory)), { error.message() } });
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0)
        return velmox::fail(std::generic_category().message(errno));
    if (::chmod(directory.c_str(), 0700) != 0)
        return velmox::fail(system_error(fmt::format("could not protect {}", shown(directory)), errno));

    TRY(validate());
    auto document = *this;
    document.version = std::max(version, current_preferences_version);
    auto const content = TRY(write_preferences(document));
    return write_atomically(path, content);
}

}
