#pragma once

#include "media/error.hpp"

#include <filesystem>

namespace velmox_media {

// The destination as the engine writes it and answers it: made absolute against the
// working directory, without a trailing separator.
std::filesystem::path output_path(std::filesystem::path const& destination);

// Creates the destination's parent directories and leaves a file already there alone,
// for a writer that overwrites in place. Returns `output_path(destination)`. Fails with
// code 1 "could not create directory …: …".
MediaResult<std::filesystem::path> create_output_directory(std::filesystem::path const& destination);

// Readies a destination for an export that writes it directly: creates its parent
// directories and removes a file left there by an earlier run (a file that cannot be
// removed is left for the writer to fail on). Returns `output_path(destination)`.
// Fails with code 1 "could not create directory …: …".
MediaResult<std::filesystem::path> prepare_output(std::filesystem::path const& destination);

}
