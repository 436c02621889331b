#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string_view>

namespace velmox_editor::export_ {

// A path stored with an export job, joined to the library directory. It must be non-empty,
// relative and made of ordinary names only (no ".", "..", NUL or trailing separator), so
// that a damaged or hostile job row cannot point outside the library. Fails with "invalid
// library-relative path {}" (the path as stored). Any thread.
velmox::Result<std::filesystem::path> library_relative_path(std::filesystem::path const& library_dir, std::string_view relative);

}
