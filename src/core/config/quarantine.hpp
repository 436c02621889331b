#pragma once

#include "core/config/preferences.hpp"

#include <filesystem>
#include <string_view>

// Internal step of Preferences::load, separate so that it can be tested on its own.
namespace velmox_core::config {

// Keeps the damaged bytes of `path` (config.json) in a private copy beside it
// ("config.json.invalid-<UTC time>", or with "-<uuid>" when that name is taken), then
// writes `repaired` over `path`. When the newest copy already holds exactly these bytes,
// no further copy is made: a file that keeps failing to be replaced must not fill the
// directory with copies. If no copy can be made, `path` is left as it is so that the
// user's file is never lost. Reports only to the log.
void quarantine_invalid_preferences(std::filesystem::path const& path, std::string_view bytes, Preferences const& repaired);

}
