/*
 * Reports on the running setup: whether the screen may be captured, which displays exist and how
 * the process was started. The permission and display commands print straight to standard output,
 * while the doctor report sends its lines through say, and so to the log as well. That report
 * carries on past absent values with a placeholder or an empty field. It runs ps to name the
 * parent process, because the name helps decide whether the note on inherited access appears.
 */
#include "app/application/argument_list.hpp"
#include "app/application/logging.hpp"
#include "app/application/process.hpp"
#include "app/commands/commands.hpp"
#include "core/display.hpp"
#include "core/permission/permission.hpp"
#include "core/text/unicode.hpp"
#include "core/update/update.hpp"
#include "platform/log.hpp"
#include "platform/screen_access.hpp"
#include "platform/x_display.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; it is passed on so that ps runs with this
// process's environment.
extern char** environ;

namespace velmox::application {

static constexpr char const* log_target = "velmox::application";

void say(std::string_view line)
{
    fmt::print("{}\n", line);
    // Standard output is block-buffered when it is a pipe or file; the flush gets each line out
    // before the next check runs.
    std::fflush(stdout);
    log::info(log_target, "{}", line);
}

Result<> permission_command(cli::Permission const& options)
{
    // Returns before request() is reached, so --settings never asks for the permission.
    if (options.settings) {
        velmox_core::permission::open_settings();
        // X11 has no settings pane that allows capture, so claim to have opened none.
        fmt::print("no Screen Recording setting to open: on X11 any program that can open the display may "
                   "capture it\n");
        return {};
    }
    // Granted and denied are both answers, so both return success; only a request that was never
    // made falls out of the switch to the failure below.
    switch (velmox_core::permission::request()) {
    case velmox_core::permission::PermissionStatus::Granted:
        fmt::print("screen recording: granted\n");
        return {};
    case velmox_core::permission::PermissionStatus::Denied:
        fmt::print("screen recording: denied\nrun `velmox permission --settings` to grant it\n");
        return {};
    case velmox_core::permission::PermissionStatus::NotRequested:
        break;
    }
    return fail("Screen Recording permission was not requested because this Velmox process was launched by a coding "
                "agent. Launch Velmox normally to grant access to Velmox itself.");
}

static std::vector<std::string> display_lines(std::vector<velmox_core::display::DisplayInfo> const& displays)
{
    std::vector<std::string> lines;
    for (auto const& display : displays) {
        // Pixel sizes are points times scale, rounded to the nearest whole number: 1280 pt at
        // scale 1.5 prints as 1920 px. Rounding matters because a fractional scale can leave the
        // product just below the whole number.
        lines.push_back(fmt::format("display {:>3}  origin ({:>7.1f},{:>7.1f})  {:>6.0f}×{:<6.0f} pt  {}×{} px  scale {:.3f}",
            display.id, display.x, display.y, display.width, display.height, std::lround(display.width * display.scale),
            std::lround(display.height * display.scale), display.scale));
    }
    return lines;
}

Result<> displays_command()
{
    // Comes first because active_displays gives a plain list with no error: an unreachable X
    // display is then reported as such, not as an empty list.
    TRY(platform::check_x_display());
    auto const displays = velmox_core::display::active_displays();
    if (displays.empty())
        return fail("no active displays found");
    // The list starts with the main display.
    fmt::print("main display height: {} pt\n", displays.front().height);
    for (auto const& line : display_lines(displays))
        fmt::print("{}\n", line);
    return {};
}

static std::vector<std::string> doctor_display_lines(std::vector<velmox_core::display::DisplayInfo> const& displays)
{
    // The count line is there even for an empty list, so doctor shows 0 displays where
    // displays_command fails.
    std::vector<std::string> lines { fmt::format("displays         {}", displays.size()) };
    for (auto const& display : displays) {
        lines.push_back(fmt::format("  {} {:.0f}x{:.0f} pt at ({:.0f},{:.0f}) scale {:.2f}", display.id, display.width,
            display.height, display.x, display.y, display.scale));
    }
    return lines;
}

// The command name of a process as `ps -o comm= -p PID` prints it, trimmed; empty when ps
// cannot be started. Its exit status says nothing more than an empty answer does.
static std::string process_name(pid_t pid)
{
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; ps gets only the copy made on its
    // standard output below, since dup2 clears the flag on the copy.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string pid_text = std::to_string(pid);
    // argv wants writable char pointers, so the arguments live in named strings that outlast the
    // spawn call.
    std::string ps = "ps", o = "-o", comm = "comm=", p = "-p";
    char* argv[] = { ps.data(), o.data(), comm.data(), p.data(), pid_text.data(), nullptr };
    pid_t child = -1;
    // posix_spawnp returns the error number itself and does not report through errno; child holds
    // a valid id only when the result is 0.
    int const spawned = posix_spawnp(&child, "ps", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the loop below: while it is open, read never
    // reports end of file and the loop would wait forever.
    close(pipe_fds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[512];
        for (;;) {
            // Reads until end of file, retrying when a signal interrupts; any other error ends the
            // loop and keeps what has arrived so far.
            auto const count = read(pipe_fds[0], buffer, sizeof buffer);
            if (count > 0)
                output.append(buffer, std::size_t(count));
            else if (count == 0 || errno != EINTR)
                break;
        }
        int status = 0;
        // Reaps the child so that no zombie stays behind. Waiting comes after the reading, as a
        // child blocked on a full pipe would never exit.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipe_fds[0]);
    // Trimming removes the newline that ends the ps output, and invalid bytes are replaced so the
    // name can be printed and logged.
    return std::string(velmox_core::text::trim_white_space(velmox_core::text::to_utf8_lossy(output)));
}

Result<> doctor_command()
{
    say(fmt::format("velmox {}", velmox_core::update::current_application_build().version));
    say(fmt::format("argv            {}", format_argument_list(process_arguments())));
    bool const terminal = isatty(STDERR_FILENO) == 1;
    say(fmt::format("stderr is a tty  {} {}", terminal, terminal ? "" : "(errors go to a dialog)"));
    auto const log_file = log_file_path();
    say(fmt::format("log file         {}", log_file ? log_file->string() : std::string("<none>")));
    auto const executable = executable_path();
    say(fmt::format("executable       {}", executable ? executable->string() : std::string()));
    // Only tests whether the root window can be read; unlike permission_command it does not call
    // request().
    bool const granted = platform::screen_access::root_window_readable();
    say(fmt::format("screen recording {}", granted ? "granted" : "DENIED"));
    auto const parent = getppid();
    auto const parent_name = process_name(parent);
    say(fmt::format("parent process   {} (pid {})", parent_name, parent));
    // A desktop launch (the session's service manager or a launcher) needs no warning.
    if (!parent_name.empty() && parent_name.find("systemd") == std::string::npos
        && parent_name.find("launchd") == std::string::npos && parent_name.find("Alfred") == std::string::npos
        && granted) {
        // Reached only with access granted and a parent name that is known and matches none of the
        // launchers: "bash" gets the note, while "systemd" or a failed ps lookup does not.
        say("  NOTE: this grant may belong to the parent process, not to Velmox.");
        say("        X11 lets any program that can open the display capture it, and a child");
        say("        inherits that access (DISPLAY, XAUTHORITY) from its launcher. Check that");
        say("        Velmox started from the desktop session, not just from your terminal,");
        say("        can open the display too.");
    }
    say("media export     FFmpeg + libvips + Cairo");
    for (auto const& line : doctor_display_lines(velmox_core::display::active_displays()))
        say(line);
    return {};
}

}
