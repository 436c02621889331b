#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string_view>

namespace velmox_core::config {

// Replaces `target` with `content` so that no reader ever sees half of it: the bytes go
// to a hidden temporary file ".<name>.tmp-<32 hex digits>" (mode 0600) in the target's
// directory, are synced, and the file is renamed onto the target; then the directory is
// synced so the rename itself survives a crash. The parent directory is created with its
// missing parents. The replaced file ends up with mode 0600.
//
// Failures: "preferences path has no parent: <target>", "could not create <directory or
// temporary file>", "could not write <temporary file>", "could not replace <target>",
// each with the system error as cause; the old target is then unchanged and no temporary
// file stays behind. A failed sync of the directory after the rename is returned as the
// plain system error, with the new content already in place.
//
// No locks: concurrent writers each use their own temporary file and the last rename
// wins. Any thread.
velmox::Result<> write_atomically(std::filesystem::path const& target, std::string_view content);

}
