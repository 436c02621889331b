/*
 * Finds and converts the picture a movie shows at a given time. Opening gathers the movie's facts
 * and, when there is a video track that can be decoded, its decoder. Both ways of asking for a
 * picture go through advance_to, which decodes forwards or seeks until the right picture is held;
 * frame_at then converts it to upright BGRA, while decoded_frame_at hands out the decoder's own
 * frame. The held pictures and the converted buffers live in State and are reused, so a result
 * lasts only until the next request.
 */
#include "media/movie_reader.hpp"

#include "media/av_input.hpp"
#include "platform/error.hpp"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velmox_media {

// Picture times are compared with this slack so that a time computed in floating point
// from a frame count still lands on the picture that starts there.
static constexpr double time_slack = 1e-4;
// Decoding forwards through this much is cheaper than a seek and the keyframe run-up.
static constexpr double seek_ahead_seconds = 2.0;

struct MovieReader::State {
    InputFormatPtr format;
    CodecContextPtr decoder;
    int video_stream = -1;
    double time_base = 0;
    double origin = 0; // the container's start time, so that times start at 0
    MovieInfo info;

    // Declared after format and decoder, and so destroyed before them.
    std::optional<StreamDecoding> decoding;
    // The picture for the last time asked for. next is the one decoded after it, kept back because
    // its time had not come yet; it has to be read ahead to know that shown is still the right
    // one.
    FramePtr shown;
    FramePtr next;
    bool end_of_stream = false;

    SwsPtr scaler;
    std::vector<std::uint8_t> stored; // the shown picture converted, stored orientation
    std::vector<std::uint8_t> upright;
    // The frame that stored and upright were made from, or null when they are out of date. It is
    // only compared, not read through.
    AVFrame const* converted = nullptr;

    double time_of(AVFrame const& frame) const
    {
        // The best-effort timestamp also covers files whose packets lack some presentation times.
        // A picture with neither timestamp counts as time 0.
        auto timestamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        if (timestamp == AV_NOPTS_VALUE)
            return 0;
        return static_cast<double>(timestamp) * time_base - origin;
    }

    MediaResult<FramePtr> decode_next();
    MediaResult<void> seek(double seconds);
    MediaResult<AVFrame const*> advance_to(double seconds);
    MediaResult<VideoFrame> convert();
};

static int rotation_of(AVStream const& stream)
{
    auto const* matrix = reinterpret_cast<std::int32_t const*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    // FFmpeg gives the counter-clockwise angle of the stored picture.
    auto angle = av_display_rotation_get(matrix);
    // A matrix that describes no rotation gives NaN, which could not be rounded to an integer.
    if (!std::isfinite(angle))
        return 0;
    // The sign is flipped to get clockwise quarters, and the double remainder keeps them within 0
    // to 3. An angle of -90 gives 1 and so 90 degrees; an angle of 90 gives -1, then 3, and so 270
    // degrees.
    auto quarter = static_cast<int>(std::lround(-angle / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

static double duration_of(AVFormatContext const& format)
{
    // An unknown duration is a negative marker in FFmpeg, so the test for a positive value covers
    // it. The longest track then decides, each measured in its own time base.
    if (format.duration > 0)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        auto const& stream = *format.streams[i];
        if (stream.duration > 0)
            longest = std::max(longest, static_cast<double>(stream.duration) * av_q2d(stream.time_base));
    }
    return longest > 0 ? longest : std::numeric_limits<double>::quiet_NaN();
}

MediaResult<MovieReader> MovieReader::open(std::filesystem::path const& path)
{
    auto action = fmt::format("could not open movie {}", path.string());
    auto state = std::make_unique<State>();
    state->format = TRY(open_local_input(path, action));
    auto* format = state->format.get();
    state->info.duration = duration_of(*format);
    state->origin = origin_seconds(*format);
    state->info.has_audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;

    AVCodec const* codec = nullptr;
    auto video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // A movie without decodable video still opens, so that its duration and sound can be reported.
    // The decoder stays null, which advance_to answers with no_video_track.
    if (video < 0 || !codec)
        return MovieReader(std::move(state));
    state->decoder = TRY(open_decoder(*format, video, *codec, action, 0));
    state->decoding.emplace(*format, *state->decoder, video, "video");

    auto const& stream = *format->streams[video];
    state->video_stream = video;
    state->time_base = av_q2d(stream.time_base);
    state->info.has_video = true;
    state->info.rotation = rotation_of(stream);
    // A quarter turn either way swaps the sides: 1920 by 1080 with rotation 90 is reported as 1080
    // by 1920.
    auto turned = state->info.rotation % 180 != 0;
    state->info.width = turned ? stream.codecpar->height : stream.codecpar->width;
    state->info.height = turned ? stream.codecpar->width : stream.codecpar->height;
    return MovieReader(std::move(state));
}

MovieReader::MovieReader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here because destroying the State needs its full type, which the header only declares.
MovieReader::MovieReader(MovieReader&&) noexcept = default;
MovieReader& MovieReader::operator=(MovieReader&&) noexcept = default;
MovieReader::~MovieReader() = default;

MovieInfo const& MovieReader::info() const
{
    return m_state->info;
}

MediaResult<FramePtr> MovieReader::State::decode_next()
{
    FramePtr frame(av_frame_alloc());
    if (!TRY(decoding->next(*frame)))
        return FramePtr {};
    return frame;
}

MediaResult<void> MovieReader::State::seek(double seconds)
{
    // Seconds become ticks of the video track, with the container's start time put back in. At
    // 12.5 s, origin 0 and a time base of 1/15360 the target is 192000. It is also the upper limit
    // of the seek, so that decoding can start at or before the wanted picture.
    auto target = static_cast<std::int64_t>(std::floor((seconds + origin) / time_base));
    auto sought = avformat_seek_file(format.get(), video_stream, std::numeric_limits<std::int64_t>::min(), target, target, 0);
    if (sought < 0)
        sought = avformat_seek_file(format.get(), video_stream, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), target, AVSEEK_FLAG_BACKWARD);
    if (sought < 0)
        return std::unexpected(av_error("could not seek in video", sought));
    // Whatever was decoded before belongs to the old position. The end mark goes too, or a seek
    // back from the end would decode nothing.
    decoding->restart();
    shown.reset();
    next.reset();
    converted = nullptr;
    end_of_stream = false;
    return {};
}

MediaResult<AVFrame const*> MovieReader::State::advance_to(double seconds)
{
    if (!decoder)
        return fail(errors::no_video_track);
    if (shown) {
        auto shown_time = time_of(*shown);
        // With the shown picture at 10 s, a request for 11.5 s decodes onwards, while 9 s or 12.5
        // s seeks.
        if (seconds + time_slack < shown_time || seconds > shown_time + seek_ahead_seconds)
            TRY(seek(seconds));
    }
    while (true) {
        if (!next && !end_of_stream) {
            next = TRY(decode_next());
            end_of_stream = !next;
        }
        // The first picture is taken whatever its time, so a request before it still gets one.
        // With pictures at 0, 0.033 and 0.067, a request for 0.04 shows the second and keeps the
        // third in next.
        if (next && (!shown || time_of(*next) <= seconds + time_slack)) {
            shown = std::move(next);
            // A later frame may be allocated at a freed frame's address, so the pointer comparison
            // in convert is not enough by itself.
            converted = nullptr;
            continue;
        }
        break;
    }
    if (!shown)
        return std::unexpected(platform_error("could not decode video: the movie has no picture"));
    return shown.get();
}

static int colorspace_of(AVFrame const& frame)
{
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        // Untagged: high definition is almost always BT.709, smaller pictures BT.601.
        return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

static bool full_range(AVFrame const& frame)
{
    auto format = static_cast<AVPixelFormat>(frame.format);
    return frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

static char const* pixel_format_name(AVFrame const& frame)
{
    auto const* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
    // FFmpeg returns null for a format it does not know, and a null string cannot be formatted
    // into the error message.
    return name ? name : "an unknown format";
}

// Turns a packed 32-bit picture a quarter, half or three quarters clockwise.
static void rotate(std::uint32_t const* source, int width, int height, int rotation, std::uint32_t* target)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto pixel = source[static_cast<std::size_t>(y) * width + x];
            switch (rotation) {
            case 90:
                // Target rows are height pixels long here. In a 3 by 2 picture the top left pixel
                // goes to index 1, the end of the first row; for 270 degrees it goes to index 4,
                // the start of the last row.
                target[static_cast<std::size_t>(x) * height + (height - 1 - y)] = pixel;
                break;
            case 180:
                target[static_cast<std::size_t>(height - 1 - y) * width + (width - 1 - x)] = pixel;
                break;
            default:
                target[static_cast<std::size_t>(width - 1 - x) * height + y] = pixel;
                break;
            }
        }
    }
}

static constexpr std::size_t spare_bytes_for_scaler = 256;

MediaResult<VideoFrame> MovieReader::State::convert()
{
    auto const& frame = *shown;
    auto width = frame.width;
    auto height = frame.height;
    auto stride = width * 4;
    // Asking again for the same picture reuses the buffers, which matters when a movie's pictures
    // last longer than the caller's time steps.
    if (converted != &frame) {
        // sws_getCachedContext returns the old context or frees it and makes another, so ownership
        // is released first; otherwise the smart pointer would free it a second time.
        scaler.reset(sws_getCachedContext(scaler.release(), width, height, static_cast<AVPixelFormat>(frame.format), width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler)
            return std::unexpected(platform_error(fmt::format("could not convert video pictures from {}", pixel_format_name(frame))));
        auto const* coefficients = sws_getCoefficients(colorspace_of(frame));
        // The source's matrix and range come from the frame, and the output is full range. The
        // last three numbers leave brightness, contrast and saturation unchanged, 1 << 16 being
        // 1.0 in fixed point.
        sws_setColorspaceDetails(scaler.get(), coefficients, full_range(frame), sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        // swscale's vector code may write up to a vector's width past the last row when the
        // width is not a multiple of 16; the spare bytes keep that inside the buffer.
        stored.resize(static_cast<std::size_t>(stride) * height + spare_bytes_for_scaler);
        std::uint8_t* planes[4] = { stored.data(), nullptr, nullptr, nullptr };
        int strides[4] = { stride, 0, 0, 0 };
        sws_scale(scaler.get(), frame.data, frame.linesize, 0, height, planes, strides);
        if (info.rotation != 0) {
            upright.resize(static_cast<std::size_t>(stride) * height);
            rotate(reinterpret_cast<std::uint32_t const*>(stored.data()), width, height, info.rotation, reinterpret_cast<std::uint32_t*>(upright.data()));
        }
        converted = &frame;
    }
    if (info.rotation == 0)
        return VideoFrame { width, height, stride, stored.data(), time_of(frame) };
    auto turned = info.rotation % 180 != 0;
    // After a quarter turn a row holds the stored height: 1920 by 1080 becomes rows of 1080
    // pixels, 4320 bytes each.
    auto upright_width = turned ? height : width;
    return VideoFrame { upright_width, turned ? width : height, upright_width * 4, upright.data(), time_of(frame) };
}

MediaResult<VideoFrame> MovieReader::frame_at(double seconds)
{
    TRY(m_state->advance_to(seconds));
    return m_state->convert();
}

// The frame stays owned by the reader and may be freed by the next request.
MediaResult<AVFrame const*> MovieReader::decoded_frame_at(double seconds)
{
    return m_state->advance_to(seconds);
}

}
