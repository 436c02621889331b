#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string>

namespace velmox_editor::session::media {

// Every byte of the file; fails with the system's text alone, for the caller to put under its
// own message.
velmox::Result<std::string> read_whole_file(std::filesystem::path const& path);

}
