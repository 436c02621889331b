#pragma once

#include "platform/file_io.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File steps shared by the preferences' writers. Any thread.
namespace velmox_core::config {

// The path as text for messages; bytes that are not UTF-8 become U+FFFD.
std::string shown(std::filesystem::path const& path);

// Fills a newly created private file: sets its mode to exactly 0600 (the creation mode is
// cut by the umask, and these files hold the user's settings), writes every byte and syncs.
// Closes the file either way, and on failure removes it and returns the errno.
std::optional<int> fill_private_file(velmox::platform::UniqueFd file, std::filesystem::path const& path, std::string_view bytes);

// 32 lower-case hexadecimal digits of a fresh random version-4 UUID, without hyphens.
std::string random_uuid_hex();

}
