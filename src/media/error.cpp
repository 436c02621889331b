/*
 * Builds error values from fixed kinds, errno numbers and FFmpeg codes, and reduces an error to
 * the status handed to the C caller.
 */
#include "media/error.hpp"

#include <cstring>
#include <fmt/format.h>
#include <limits>

extern "C" {
#include <libavutil/error.h>
}

namespace velmox_media {

MediaError make_media_error(ErrorKind kind)
{
    return { kind.code, std::string(kind.message) };
}

MediaError platform_error(std::string message)
{
    return { 1, std::move(message) };
}

MediaError errno_error(std::string_view action, int error_number)
{
    return platform_error(fmt::format("{}: {}", action, std::strerror(error_number)));
}

MediaError av_error(std::string_view action, int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return platform_error(fmt::format("{}: {}", action, text));
}

std::int32_t status_for(MediaError const& error)
{
    if (error.code == errors::cancelled.code)
        return 99;
    // The range is tested in 64 bits before narrowing: 4294967298 would otherwise turn into 2, the
    // code for a missing video track.
    if (error.code < 2 || error.code > std::numeric_limits<std::int32_t>::max())
        return 1;
    return static_cast<std::int32_t>(error.code);
}

}
