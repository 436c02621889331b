#include "core/thumbnail/thumbnail.hpp"

#include "core/encode/still.hpp"
#include "core/image.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace velmox_core::thumbnail {

using velmox::Error;
using velmox::fail;
using velmox::Result;

namespace {

struct FormatDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

std::string av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The frame time the poster is taken at, as the library's thumbnails have always used.
constexpr double poster_seconds = 1.0;

struct PosterFrame {
    FramePtr frame;
    int quarter_turns = 0; // clockwise, from the stream's display matrix
    AVRational sample_aspect { 1, 1 };
};

// Turns the display matrix's counter-clockwise angle into clockwise quarter turns.
int quarter_turns_of(AVStream const* stream)
{
    auto const* matrix = reinterpret_cast<std::int32_t const*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    auto const degrees = av_display_rotation_get(matrix);
    if (std::isnan(degrees))
        return 0;
    auto const turns = int(std::lround(-degrees / 90.0));
    return ((turns % 4) + 4) % 4;
}

// Decodes the frame at `poster_seconds`, or the last frame of a shorter movie. Opens local
// files only: a movie is outside input, and FFmpeg would otherwise follow references in
// it (playlists, other protocols) to anywhere.
Result<PosterFrame> decode_poster_frame(std::filesystem::path const& path)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw_format = nullptr;
    auto const url = "file:" + path.string();
    auto status = avformat_open_input(&raw_format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0)
        return fail(av_text(status));
    std::unique_ptr<AVFormatContext, FormatDeleter> format(raw_format);
    if ((status = avformat_find_stream_info(format.get(), nullptr)) < 0)
        return fail(av_text(status));
    AVCodec const* decoder = nullptr;
    auto const index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0)
        return fail("the movie has no video track");
    auto* stream = format->streams[index];

    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec)
        return fail("out of memory");
    if ((status = avcodec_parameters_to_context(codec.get(), stream->codecpar)) < 0)
        return fail(av_text(status));
    // One frame is wanted, on the caller's thread.
    codec->thread_count = 1;
    if ((status = avcodec_open2(codec.get(), decoder, nullptr)) < 0)
        return fail(av_text(status));

    auto const target = std::int64_t(poster_seconds / av_q2d(stream->time_base));
    // A movie shorter than the poster time cannot seek there; it is decoded from the start.
    if (av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(format.get(), index, 0, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr last;
    if (!packet || !frame)
        return fail("out of memory");
    bool draining = false;
    while (true) {
        if (!draining) {
            status = av_read_frame(format.get(), packet.get());
            if (status == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else if (status < 0) {
                return fail(av_text(status));
            } else {
                auto const sent = packet->stream_index == index ? avcodec_send_packet(codec.get(), packet.get()) : 0;
                av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    return fail(av_text(sent));
            }
        }
        while (true) {
            status = avcodec_receive_frame(codec.get(), frame.get());
            if (status == AVERROR(EAGAIN))
                break;
            if (status == AVERROR_EOF) {
                if (!last)
                    return fail("the movie has no decodable frame");
                return PosterFrame { std::move(last), quarter_turns_of(stream), stream->sample_aspect_ratio };
            }
            if (status < 0)
                return fail(av_text(status));
            auto const time = frame->best_effort_timestamp;
            last.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            if (!last)
                return fail("out of memory");
            if (time == AV_NOPTS_VALUE || time >= target)
                return PosterFrame { std::move(last), quarter_turns_of(stream), stream->sample_aspect_ratio };
        }
    }
}

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// The frame's size as shown: square pixels, then the rotation.
Size displayed_size(PosterFrame const& poster)
{
    double width = poster.frame->width;
    auto const aspect = poster.sample_aspect.num > 0 && poster.sample_aspect.den > 0 ? av_q2d(poster.sample_aspect) : 1.0;
    width = std::round(width * aspect);
    Size size { std::uint32_t(std::max(0.0, width)), std::uint32_t(std::max(0, poster.frame->height)) };
    if (poster.quarter_turns % 2)
        std::swap(size.width, size.height);
    return size;
}

// swscale's vector code stores whole vectors, so for a width that is not a multiple of the
// vector size it writes past the end of each row: into the next row, which is written after
// it, and past the last row into whatever follows the picture. It scales into aligned rows
// with spare bytes after the last, and the rows are then packed into the image.
constexpr std::size_t scaler_row_alignment = 64;
constexpr std::size_t scaler_spare_bytes = 256;

struct AvFreeDeleter {
    void operator()(std::uint8_t* bytes) const { av_free(bytes); }
};

// Scales the frame to `unrotated` (its size before the rotation) as RGBA.
Result<Image> to_image(AVFrame const* frame, Size unrotated)
{
    std::unique_ptr<SwsContext, ScaleDeleter> scale(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format),
        int(unrotated.width), int(unrotated.height), AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scale)
        return fail("could not convert the frame's pixels");
    auto image = Image::blank(unrotated.width, unrotated.height);
    auto const stride = (image.stride() + scaler_row_alignment - 1) / scaler_row_alignment * scaler_row_alignment;
    std::unique_ptr<std::uint8_t, AvFreeDeleter> scaled(static_cast<std::uint8_t*>(av_malloc(stride * image.height + scaler_spare_bytes)));
    if (!scaled)
        return fail("out of memory");
    std::uint8_t* planes[4] = { scaled.get(), nullptr, nullptr, nullptr };
    int strides[4] = { int(stride), 0, 0, 0 };
    sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::copy_n(scaled.get() + y * stride, image.stride(), image.row(y).data());
    return image;
}

Image rotate(Image const& image, int quarter_turns)
{
    if (quarter_turns == 0)
        return image;
    auto const sideways = quarter_turns % 2 == 1;
    auto out = Image::blank(sideways ? image.height : image.width, sideways ? image.width : image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint32_t tx = x, ty = y;
            switch (quarter_turns) {
            case 1:
                tx = image.height - 1 - y, ty = x;
                break;
            case 2:
                tx = image.width - 1 - x, ty = image.height - 1 - y;
                break;
            default:
                tx = y, ty = image.width - 1 - x;
                break;
            }
            std::copy_n(image.pixel(x, y), 4, out.pixel(tx, ty));
        }
    }
    return out;
}

bool is_existing_file(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}

Result<GeneratedThumbnail> generate_video(std::filesystem::path const& path, std::uint32_t max_dimension)
{
    if (max_dimension == 0)
        return fail("thumbnail maximum dimension must be greater than zero");
    if (!is_existing_file(path))
        return fail(fmt::format("video thumbnail source does not exist: {}", path.string()));
    auto poster = decode_poster_frame(path);
    if (!poster)
        return fail(fmt::format("AVFoundation could not extract a poster frame: {}", poster.error().full()));

    // Fits the shown size into max × max, never enlarging.
    auto const shown = displayed_size(*poster);
    if (shown.width == 0 || shown.height == 0)
        return fail(fmt::format("AVFoundation created invalid thumbnail dimensions {}x{}", shown.width, shown.height));
    auto const factor = std::min({ 1.0, double(max_dimension) / shown.width, double(max_dimension) / shown.height });
    Size fitted { std::uint32_t(std::max(1.0, std::round(shown.width * factor))), std::uint32_t(std::max(1.0, std::round(shown.height * factor))) };
    fitted.width = std::min(fitted.width, max_dimension);
    fitted.height = std::min(fitted.height, max_dimension);
    auto const unrotated = poster->quarter_turns % 2 ? Size { fitted.height, fitted.width } : fitted;
    auto image = to_image(poster->frame.get(), unrotated);
    if (!image)
        return fail(fmt::format("AVFoundation could not extract a poster frame: {}", image.error().full()));
    auto const upright = rotate(*image, poster->quarter_turns);
    if (upright.width < 1 || upright.width > max_dimension || upright.height < 1 || upright.height > max_dimension)
        return fail(fmt::format("AVFoundation created invalid thumbnail dimensions {}x{}", upright.width, upright.height));
    auto png = TRY(encode::encode_still(upright, encode::StillFormat::Png));
    return GeneratedThumbnail { std::move(png), upright.width, upright.height };
}

Result<VideoDimensions> video_dimensions(std::filesystem::path const& path)
{
    if (!is_existing_file(path))
        return fail(fmt::format("video source does not exist: {}", path.string()));
    auto poster = decode_poster_frame(path);
    if (!poster)
        return fail(fmt::format("AVFoundation could not inspect video dimensions: {}", poster.error().full()));
    auto const shown = displayed_size(*poster);
    if (shown.width == 0 || shown.height == 0)
        return fail("AVFoundation reported empty video dimensions");
    return VideoDimensions { shown.width, shown.height };
}

}
