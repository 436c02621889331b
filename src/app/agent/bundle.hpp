#pragma once

#include <filesystem>

namespace velmox::agent {

// Whether `executable` lies in an application bundle: its directory is named exactly
// "MacOS", that one's parent exactly "Contents", and the next parent has the extension
// "app". The comparisons are lexical and case-sensitive.
bool is_inside_app_bundle(std::filesystem::path const& executable);

}
