/*
 * Takes the logger's setup from the environment and changes only its file, when standard error is
 * no terminal and HOME gives a usable path; otherwise the setup is installed as it came.
 */
#include "app/application/logging.hpp"

#include "platform/log.hpp"

#include <cstdlib>
#include <unistd.h>

namespace velmox::application {

std::optional<std::filesystem::path> log_file_path()
{
    char const* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    std::filesystem::path base(home);
    if (base.is_relative())
        return std::nullopt;
    return base / "Library" / "Logs" / "Velmox" / "velmox.log";
}

void set_up_logging()
{
    auto setup = log::Setup::from_environment();
    if (!isatty(STDERR_FILENO)) {
        if (auto path = log_file_path())
            setup.file = path->string();
    }
    log::install(setup);
}

}
