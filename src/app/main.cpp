#include "app/application/run_application.hpp"
#include "platform/http/http_client.hpp"

#include <csignal>

extern "C" {
#include <libavutil/log.h>
}

int main()
{
    // A reader that goes away (a closed pipe or socket) is an error to handle where it
    // happens, not a signal that kills the process; set once here, before any thread.
    std::signal(SIGPIPE, SIG_IGN);
    // FFmpeg's default level prints the encoders' banners and statistics (libx264's among
    // them) on standard error, which is the command line's output; its failures reach us
    // as return codes, so only its errors are worth printing. Process-wide, set once here.
    av_log_set_level(AV_LOG_ERROR);
    // libcurl's global set-up is not thread-safe; done once here, before any thread.
    velmox::platform::http::global_init();
    return velmox::application::run_application();
}
