#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <cstdint>
#include <span>
#include <string_view>

// Putting finished files into the user's folders without ever replacing a file that is
// already there. Any thread may call these; they keep no state and block until the new file
// is synced to disk.
namespace velmox_core::output {

// The most candidates tried for one name: the name itself and " 2" up to " 9999".
inline constexpr int max_unique_candidates = 9999;

// Writes `bytes` into a new file in `directory` (created with its parents when missing)
// under `name`, or under "stem N.ext" when that is taken, and returns the new file's path.
// Fails when the name is not one file name, the directory cannot be made, every candidate
// is taken, or writing fails; no partly written file stays behind.
velmox::Result<std::filesystem::path> save_unique(std::filesystem::path const& directory, std::string_view name, std::span<std::uint8_t const> bytes);

// Copies `source` into a new file in `directory` the same way, streaming through a small
// buffer. The source is opened before anything is created and is never modified; every
// failure after that is reported as "could not copy <source>" with the reason below it.
velmox::Result<std::filesystem::path> copy_unique(std::filesystem::path const& source, std::filesystem::path const& directory, std::string_view name);

}
