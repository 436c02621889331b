#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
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
// The content is written and synced under a hidden name first and only then given its
// name, so a process killed meanwhile leaves no partial file the user could open.
// Fails when the name is not one file name, the directory cannot be made, every candidate
// is taken, or writing fails; no partly written file stays behind.
velmox::Result<std::filesystem::path> save_unique(std::filesystem::path const& directory, std::string_view name, std::span<std::uint8_t const> bytes);

// When a new file reaches the disk.
enum class Sync {
    // Before the call returns.
    EachFile,
    // When the caller syncs the file system, once for many files (syncfs); until then a
    // crash may leave the file empty.
    ByCaller,
};

// Copies `source` into a new file in `directory` the same way, streaming through a small
// buffer. The source is opened before anything is created and is never modified; every
// failure after that is reported as "could not copy <source>" with the reason below it.
velmox::Result<std::filesystem::path> copy_unique(std::filesystem::path const& source, std::filesystem::path const& directory, std::string_view name,
    Sync sync = Sync::EachFile);

// A fresh hidden name in `directory` (".velmox-<hex>.<extension>") for a file that is being
// written there before it gets the name the user sees.
std::filesystem::path hidden_temporary_path(std::filesystem::path const& directory, std::string_view extension);

// Gives the finished `temporary` the name `target` in the same file system without ever
// replacing a file there: true when it now has that name (and the temporary one is gone),
// false when `target` exists. Fails with "could not create {target}" and the system error.
velmox::Result<bool> publish_file(std::filesystem::path const& temporary, std::filesystem::path const& target);

// For writers with free-name rules of their own: syncs the finished `temporary`, then gives
// it the name `next_free` returns, asking again while another process takes that name
// first, and syncs the folder. On any failure the temporary file is removed.
velmox::Result<std::filesystem::path> publish_as_free(std::filesystem::path const& temporary,
    std::function<velmox::Result<std::filesystem::path>()> const& next_free);

}
