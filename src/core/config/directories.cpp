#include "core/config/directories.hpp"

#include "core/text/unicode.hpp"

#include <cstdlib>
#include <fmt/core.h>

namespace velmox_core::config {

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
        return velmox::fail(fmt::format("HOME is not an absolute path: {}", text::to_utf8_lossy(home)));
    return path;
}

velmox::Result<fs::path> app_support_dir()
{
    return TRY(home_directory()) / "Library" / "Application Support" / "Velmox";
}

velmox::Result<fs::path> default_screenshot_directory()
{
    return TRY(home_directory()) / "Pictures" / "screenshots";
}

}
