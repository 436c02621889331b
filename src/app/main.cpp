#include "app/application/run_application.hpp"
#include "core/worker/thread.hpp"
#include "platform/http/http_client.hpp"

#include <csignal>

int main()
{
    // A reader that goes away (a closed pipe or socket) is an error to handle where it
    // happens, not a signal that kills the process; set once here, before any thread.
    std::signal(SIGPIPE, SIG_IGN);
    // libcurl's global set-up is not thread-safe; done once here, before any thread.
    velmox::platform::http::global_init();
    velmox_core::worker::end_process(velmox::application::run_application());
}
