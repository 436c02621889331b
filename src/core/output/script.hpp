#pragma once

#include "core/display.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The user's upload script: a shell command run on one delivered file, whose one-line
// answer may be a link.
namespace velmox_core::output {

// Uploads of long recordings over slow links take a while; a script still running after
// this long is taken to hang and is ended with its whole process group.
inline constexpr std::chrono::seconds default_script_time_limit { 600 };

// How much of each of the script's outputs is kept. A link is one line; a script that
// writes without end (say `yes`) must not take the memory with it, so the rest is read and
// dropped.
inline constexpr std::size_t script_output_limit = std::size_t(1) << 20;

// What a script that could be started left behind.
struct ScriptResult {
    std::string standard_output; // its first script_output_limit bytes; not valid UTF-8 is replaced by U+FFFD
    std::string standard_error;
    std::optional<int> exit_code; // 0 to 255 when the script ended by itself; none after a signal
    bool timed_out = false; // ran past the time limit, and its process group was ended

    // The link the script printed: its whole output, trimmed, when that is one line that
    // begins with "https://" or "http://". None otherwise.
    std::optional<std::string> url() const;
};

struct ScriptOptions {
    std::chrono::milliseconds time_limit = default_script_time_limit;
    // What the log calls the command when it runs out of time.
    std::string_view description = "upload script";
};

// Runs `/bin/sh -c <command> velmox <file>` in its own process group with VELMOX_PATH,
// VELMOX_TYPE, VELMOX_W and VELMOX_H added to the environment and standard input empty,
// collects both outputs and waits for the shell to end: what it started in the background
// may hold the outputs open for longer, and is not waited for. Blocks the calling thread
// (any thread) until then, or until the time limit has passed and the group was ended.
// Fails only when the command is blank or the shell cannot be started; a script that exits
// with another status is a result, not a failure.
velmox::Result<ScriptResult> run_script(std::string_view command, std::filesystem::path const& file,
    display::Rect const& rect, std::string_view file_type, ScriptOptions const& options = {});

// The same for any shell command: `/bin/sh -c <command> velmox <arguments...>` with `variables`
// added to the environment. Fails only when the shell cannot be started or an argument holds
// a NUL byte.
velmox::Result<ScriptResult> run_shell_command(std::string_view command, std::vector<std::string> const& arguments,
    std::vector<std::pair<std::string_view, std::string>> const& variables, ScriptOptions const& options = {});

}
