#include "app/application/run_application.hpp"
#include "core/worker/thread.hpp"
#include "platform/openmp.hpp"

#include <csignal>

int main()
{
    // Before any thread or module: libgomp reads the policy once, when a module loads it.
    velmox::platform::wait_passively_in_openmp();
    // A reader that goes away (a closed pipe or socket) is an error to handle where it
    // happens, not a signal that kills the process; set once here, before any thread.
    std::signal(SIGPIPE, SIG_IGN);
    velmox_core::worker::end_process(velmox::application::run_application());
}
