#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace velmox::application {

// The process's arguments, program name first, exactly as the kernel holds them
// (/proc/self/cmdline). Empty when they cannot be read.
std::vector<std::string> process_arguments();

// The path of the running executable, symbolic links resolved (/proc/self/exe).
Result<std::filesystem::path> executable_path();

}
