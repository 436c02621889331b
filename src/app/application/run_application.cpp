#include "app/application/run_application.hpp"

#include "app/application/argument_list.hpp"
#include "app/application/dispatch.hpp"
#include "app/application/fatal_error.hpp"
#include "app/application/logging.hpp"
#include "app/application/process.hpp"
#include "platform/log.hpp"

namespace velmox::application {

int run_application()
{
    set_up_logging();
    constexpr char const* target = "velmox::application";
    if (log::enabled(target, log::Level::Info))
        log::info(target, "velmox started: {}", format_argument_list(process_arguments()));

    auto result = dispatch_command();
    if (!result) {
        present_fatal_error(result.error());
        return 1;
    }
    return 0;
}

}
