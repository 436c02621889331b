#include "app/application/run_application.hpp"

#include "app/application/argument_list.hpp"
#include "app/application/dispatch.hpp"
#include "app/application/fatal_error.hpp"
#include "app/application/logging.hpp"
#include "app/application/process.hpp"
#include "platform/clipboard.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"

namespace velmox::application {

int run_application()
{
    auto const arguments = process_arguments();
    // A copy re-runs this executable as the clipboard's owner. That is no command of the
    // user's, so it is recognised before the command line and never appears in its help.
    if (arguments.size() == 2 && arguments[1] == platform::clipboard::owner_argument) {
        // The owner serves pastes long after the copying command ended; a descriptor its
        // caller left open (a shell's pipe, a build tool's jobserver) would stay held all
        // that time. They go before logging opens a file of its own.
        platform::close_inherited_descriptors();
        set_up_logging();
        return platform::clipboard::run_owner();
    }
    set_up_logging();
    // The first of the start-up steps a benchmark reads to see where an editor's opening goes.
    log::debug("velmox::startup", "main");

    constexpr char const* target = "velmox::application";
    if (log::enabled(target, log::Level::Info))
        log::info(target, "velmox started: {}", format_argument_list(arguments));

    auto result = dispatch_command();
    if (!result) {
        present_fatal_error(result.error());
        return 1;
    }
    return 0;
}

}
