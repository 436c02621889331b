#include "app/delivery/delivery.hpp"

#include "core/config/preferences.hpp"
#include "platform/log.hpp"
#include "platform/spawn_file_actions.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmox::delivery {

static constexpr char const* log_target = "velmox::delivery";

// Notification servers read the body as markup; a "<" or "&" from a window title or an
// error message must show as itself.
static std::string escape_markup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

void show_notification(std::string_view title, std::string_view message)
{
    // Unreadable preferences do not silence a notification the user may be waiting for.
    if (auto preferences = velmox_core::config::Preferences::load(); preferences && !preferences->notifications)
        return;

    // The texts are arguments, never part of a command line a shell would read.
    std::vector<std::string> arguments { "notify-send", "--app-name=Velmox", "--", std::string(title),
        escape_markup(message) };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Its chatter is no part of this command's output.
    platform::SpawnFileActions actions;
    for (int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);

    pid_t pid = -1;
    if (int error = posix_spawnp(&pid, "notify-send", actions.get(), nullptr, argv.data(), environ); error != 0) {
        log::debug(log_target, "could not show notification: {}", std::strerror(error));
        return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<std::string> upload_notification(Result<std::string> result)
{
    if (result)
        show_notification("Capture uploaded", *result);
    else
        show_notification("Capture upload failed", result.error().message);
    return result;
}

}
