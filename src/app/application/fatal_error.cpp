#include "app/application/fatal_error.hpp"

#include "platform/log.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace velmox::application {

static constexpr char const* log_target = "velmox::application";

// The message travels as one argument of its own, never through a shell, and
// --no-markup keeps zenity from reading it as Pango markup.
static Result<> start_alert(std::string const& message)
{
    std::array<std::string, 7> arguments { "zenity", "--error", "--no-markup", "--title", "Velmox", "--text", message };
    std::array<char*, arguments.size() + 1> argv {};
    for (std::size_t i = 0; i < arguments.size(); ++i)
        argv[i] = arguments[i].data();
    // We ignore SIGPIPE; the alert should start with the default dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The alert outlives us until the user dismisses it. Holding our standard streams (or
    // another descriptor the caller left open), it would keep a caller's pipe open, and
    // `out=$(velmox shot ...)` would wait for a dialog nobody may be looking at.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return fail(fmt::format("could not start zenity: {}", std::strerror(result)));
    return {};
}

void present_fatal_error(Error const& error)
{
    auto report = fmt::format("Error: {}\n", error.report());
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    if (isatty(STDERR_FILENO))
        return;
    // Captures run for the MCP server have nobody in front of the screen to answer a dialog.
    if (std::getenv("VELMOX_AUTOMATION_CAPTURE"))
        return;
    if (auto started = start_alert(error.message); !started)
        log::error(log_target, "could not present fatal error alert: {}", started.error().full());
}

}
