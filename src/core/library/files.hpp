#pragma once

#include "core/library/domain.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core {
using velmox::Result;
}

// The file operations that all library code uses. Errors carry the failed action as
// message and the system's error text as cause. Any thread.
namespace velmox_core::library::files {

// Joins a stored library-relative path to the library directory. Refuses, with
// "invalid library-relative path {}", an empty path, one that begins with a slash,
// contains a NUL byte, begins with a "." component or has a ".." component anywhere.
// Repeated separators and later "." components are harmless and accepted.
Result<std::filesystem::path> checked_library_path(std::filesystem::path const& directory, std::string_view relative);
// The same check without the join, for a reader that only needs to know the path is safe.
Result<void> check_library_path(std::string_view relative);

// Sets a directory's permission bits to 0700 ("could not protect {}"); a path whose
// metadata cannot be read fails with the bare system error.
Result<void> protect_path(std::filesystem::path const& path);

// Writes a file that must not exist yet, mode 0600, synced to stable storage before it
// returns. Fails with "could not create {}", "could not write {}" or "could not sync {}";
// a failed write leaves no file behind.
Result<void> write_new_library_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes);

// Replaces a file atomically through a hidden temporary file beside it, so that readers
// see the old or the new content, never part of it. Fails with "could not create {}" or
// "could not write {}" (the temporary path) or "could not replace {}" (the target).
Result<void> replace_library_file(std::filesystem::path const& target, std::span<std::uint8_t const> bytes);

// The two halves of replace_library_file, for a caller that must write the content
// before it takes the database's write lock and move it into place while holding it.
// The hidden temporary name (".<name>.tmp-<hex>" beside the target) is one that
// reconciliation never removes. stage_library_file fails like replace_library_file's
// writing half and leaves nothing behind; install_staged_file fails with "could not
// replace {}" and then removes the temporary file.
Result<std::filesystem::path> stage_library_file(std::filesystem::path const& target, std::span<std::uint8_t const> bytes);
Result<void> install_staged_file(std::filesystem::path const& temporary, std::filesystem::path const& target);

// Gives a staged file its real name as a second link and keeps the staged name, which the
// caller removes once its row has committed. A named capture file that no row lists is
// then known to be a dead addition only while its staged twin is still there; any other
// such file may be the user's (a library whose database was lost) and is never removed.
// Fails with "could not create {}" (the target) and then removes the temporary file.
Result<void> link_staged_file(std::filesystem::path const& temporary, std::filesystem::path const& target);

// Moves a file, copying across file systems. On failure the file is left at the source.
// Errors are the bare system errors.
Result<void> move_file(std::filesystem::path const& source, std::filesystem::path const& destination);

// Removes one file; a file that is already gone is not a problem, anything else adds
// "could not remove {}: {}" to the warnings.
void remove_file(std::filesystem::path const& path, std::vector<std::string>& warnings);

// Removes the capture file, its pointer-track sidecar and its thumbnail. Never fails:
// problems, and stored paths that break the library-relative rule, come back as warnings.
std::vector<std::string> remove_capture_files(std::filesystem::path const& directory, domain::RemovedCapture const& removed);
}
