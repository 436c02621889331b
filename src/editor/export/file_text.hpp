#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmox_editor::export_ {

// The whole content of a file; none when it cannot be opened or read (errno then tells why).
// Any thread.
std::optional<std::string> read_file_text(std::filesystem::path const& path);

}
