/*
 * Judges a stored path by its text alone before joining it; the disk is not consulted, so the
 * result may name nothing that exists.
 */
#include "editor/export/library_path.hpp"

#include <fmt/core.h>

namespace velmox_editor::export_ {

static bool ordinary_relative(std::string_view relative)
{
    // An empty path has no components and would pass the loop below. An absolute one would replace
    // the library directory when joined.
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return false;
    // A trailing separator shows up as an empty last component: "media/" gives "media" and "".
    for (auto const& component : std::filesystem::path(relative)) {
        auto const name = component.native();
        if (name.empty() || name == "." || name == "..")
            return false;
    }
    return true;
}

velmox::Result<std::filesystem::path> library_relative_path(std::filesystem::path const& library_dir, std::string_view relative)
{
    if (!ordinary_relative(relative))
        return velmox::fail(fmt::format("invalid library-relative path {}", relative));
    return library_dir / std::filesystem::path(relative);
}

}
