#include "app/agent/bundle.hpp"

namespace velmox::agent {

bool is_inside_app_bundle(std::filesystem::path const& executable)
{
    auto macos = executable.parent_path();
    auto contents = macos.parent_path();
    auto bundle = contents.parent_path();
    // Each parent must be a real step up: parent_path() of a root or a bare name does not move.
    if (macos == executable || contents == macos || bundle == contents)
        return false;
    return macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app";
}

}
