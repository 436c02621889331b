#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

// Replacing a file the user asked to overwrite, so that whoever opens it, and whatever ends
// the process meanwhile, finds either the old content or the new, never a part of it.
namespace velmox_core::output {

// Writes `bytes` to a hidden file in the folder of `target`, syncs it, renames it over
// `target` and syncs the folder. A link is followed: the file it names is replaced, and the
// link stays. The new file keeps the permission bits of the one it replaces (a new one gets
// 0666 cut by the umask). Fails with "could not write {target}" or "could not replace
// {target}" and the system error; the hidden file is then removed. Any thread.
velmox::Result<> replace_file(std::filesystem::path const& target, std::span<std::uint8_t const> bytes);

}
