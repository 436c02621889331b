#include "core/update/update.hpp"

namespace velmox_core::update {

ApplicationBuild current_application_build()
{
    // Release builds set the build number; a build without one is a development build.
    std::string_view const build = VELMOX_BUILD_NUMBER;
    std::string_view const version = VELMOX_VERSION;
    return ApplicationBuild { std::string(version.empty() ? "0.1.10" : version), std::string(build.empty() ? "dev" : build) };
}

std::optional<std::filesystem::path> embedded_framework_path(std::filesystem::path const& executable)
{
    auto const macos = executable.parent_path();
    auto const contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return contents / "Frameworks" / "Sparkle.framework";
}

bool embedded_updater_available()
{
    // The build keeps the bundle layout, but no updater framework exists for Linux and
    // none is ever loaded, whatever lies at that place.
    return false;
}

}
