extern "C" {
#include <libavutil/log.h>
}

namespace velmox_media {

// FFmpeg's default level prints the encoders' banners and statistics on standard error, which
// is the command line's output; the engine's failures reach it as return codes, so only
// FFmpeg's errors are worth printing. Process-wide, set once when the module loads.
[[gnu::constructor]] static void quiet_ffmpeg()
{
    av_log_set_level(AV_LOG_ERROR);
}

}
