#pragma once

#include <filesystem>
#include <optional>

namespace velmox::application {

// "Library/Logs/Velmox/velmox.log" under HOME; none when HOME is unset, empty or relative
// (a relative HOME would scatter logs into whatever directory the process started in).
std::optional<std::filesystem::path> log_file_path();

// Installs the process's logger from VELMOX_LOG and VELMOX_LOG_STYLE, writing to the log
// file instead of standard error when standard error is not a terminal. Failures to create
// or open the file leave logging on standard error; an installed logger is kept. Main thread,
// before anything else.
void set_up_logging();

}
