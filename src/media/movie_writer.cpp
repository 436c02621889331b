/*
 * Encodes pictures and optional sound into an MP4 file with H.264 and AAC. Opening sets up the
 * encoders and their tracks, then the file and its header, in that order because the header
 * describes the tracks. Each picture is converted into one reused YUV frame, padded to even sides
 * and numbered; sound frames are numbered by their samples. Both go to their encoder, and drain
 * moves whatever packets are ready into the file. finish must come last: it empties the encoders
 * and completes the file.
 */
#include "media/movie_writer.hpp"

#include "media/av_handles.hpp"
#include "platform/error.hpp"

#include <cairo.h>
#include <cstring>
#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace velmox_media {

struct MovieWriter::State {
    OutputFormatPtr format;
    CodecContextPtr video;
    CodecContextPtr audio;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    // The scaler writes this size, and pad_edges fills the rest of the encoder's picture.
    int width = 0; // the picture's own size; the encoder's may be one pixel larger
    int height = 0;
    FramePtr picture { av_frame_alloc() };
    PacketPtr packet { av_packet_alloc() };
    SwsPtr scaler;
    // Counts of pictures and of samples per channel sent so far. They serve as the next
    // timestamps, since the encoders' time bases are one picture and one sample.
    std::int64_t pictures = 0;
    std::int64_t samples = 0;

    MediaResult<void> drain(AVCodecContext* encoder, AVStream* stream);
    MediaResult<void> send_picture();
    MediaResult<SwsContext*> scaler_for(int width, int height, AVPixelFormat format, int source_colorspace, bool full_range);
};

MediaResult<void> MovieWriter::State::drain(AVCodecContext* encoder, AVStream* stream)
{
    while (true) {
        // One frame sent in may yield no packet or several, so the loop runs until the encoder
        // wants more input (EAGAIN) or has been emptied after a flush (EOF). Both are normal ends.
        auto received = avcodec_receive_packet(encoder, packet.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return {};
        if (received < 0)
            return std::unexpected(av_error("could not encode movie", received));
        // The muxer may have chosen another time base for the track when the header was written.
        // If it is 1/15360, picture 3 in units of 1/30 becomes 1536.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, ready for the next
        // round. It may hold packets back to order the tracks by time.
        auto written = av_interleaved_write_frame(format.get(), packet.get());
        if (written < 0)
            return std::unexpected(av_error("could not write movie", written));
    }
}

static MediaResult<CodecContextPtr> video_encoder(AVFormatContext* format, int width, int height)
{
    auto const* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail(errors::h264_unavailable);
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return fail(errors::h264_unavailable);
    // 4:2:0 colour has one sample for two pixels each way, so the sides are rounded up to even:
    // 641 becomes 642, and 640 stays.
    encoder->width = width + width % 2;
    encoder->height = height + height % 2;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = { 1, 30 };
    encoder->framerate = { 30, 1 };
    encoder->sample_aspect_ratio = { 1, 1 };
    // These tags tell players how to turn the picture back into RGB. They must agree with the
    // matrix and limited range that scaler_for converts to, or the colours would shift.
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->thread_count = 0;
    // MP4 keeps the codec's setup data in the file header rather than in the stream, and the
    // encoder has to know this before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(encoder->priv_data, "preset", MovieWriter::preset, 0);
    av_opt_set(encoder->priv_data, "crf", MovieWriter::quality, 0);
    if (auto opened = avcodec_open2(encoder.get(), codec, nullptr); opened < 0)
        return std::unexpected(av_error("could not start the H.264 encoder", opened));
    return encoder;
}

static MediaResult<CodecContextPtr> audio_encoder(AVFormatContext* format, AudioFormat const& audio)
{
    auto const* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return std::unexpected(platform_error("could not start the AAC encoder: FFmpeg has none"));
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return std::unexpected(av_error("could not start the AAC encoder", AVERROR(ENOMEM)));
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = audio.sample_rate;
    av_channel_layout_default(&encoder->ch_layout, audio.channels);
    // The rate grows with the channels: stereo gets 192000 bits a second.
    encoder->bit_rate = 96000 * audio.channels;
    encoder->time_base = { 1, audio.sample_rate };
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (auto opened = avcodec_open2(encoder.get(), codec, nullptr); opened < 0)
        return std::unexpected(av_error("could not start the AAC encoder", opened));
    return encoder;
}

static MediaResult<AVStream*> add_stream(AVFormatContext* format, AVCodecContext* encoder)
{
    auto* stream = avformat_new_stream(format, nullptr);
    if (!stream)
        return std::unexpected(av_error("could not add a movie track", AVERROR(ENOMEM)));
    // The encoder must be open by now, because its setup data is copied to the track along with
    // size and format.
    if (auto copied = avcodec_parameters_from_context(stream->codecpar, encoder); copied < 0)
        return std::unexpected(av_error("could not add a movie track", copied));
    // Only a wish: writing the header may replace it, which is why drain rescales.
    stream->time_base = encoder->time_base;
    return stream;
}

MediaResult<MovieWriter> MovieWriter::open(std::filesystem::path const& path, int width, int height, std::optional<AudioFormat> audio)
{
    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    AVFormatContext* raw = nullptr;
    if (auto allocated = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr); allocated < 0)
        return std::unexpected(av_error("could not start an MPEG-4 movie", allocated));
    // Owned from here on, so the early returns below release the context; raw stays as a shorthand
    // for it.
    state->format.reset(raw);
    state->video = TRY(video_encoder(raw, width, height));
    state->video_stream = TRY(add_stream(raw, state->video.get()));
    if (audio) {
        state->audio = TRY(audio_encoder(raw, *audio));
        state->audio_stream = TRY(add_stream(raw, state->audio.get()));
    }

    // The muxer reopens the file to move the index to the front: it may reopen only a
    // local file too.
    auto url = "file:" + path.string();
    // The context frees these strings itself, so they must be allocated by FFmpeg's own functions.
    raw->url = av_strdup(url.c_str());
    raw->protocol_whitelist = av_strdup("file");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    auto opened = avio_open2(&raw->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    // Freeing also sets the pointer to null, so the same variable can start a new dictionary for
    // the header.
    av_dict_free(&options);
    if (opened < 0)
        return std::unexpected(av_error(fmt::format("could not create {}", path.string()), opened));
    av_dict_set(&options, "movflags", "+faststart", 0);
    auto header = avformat_write_header(raw, &options);
    av_dict_free(&options);
    if (header < 0)
        return std::unexpected(av_error("could not write the movie header", header));

    auto& picture = *state->picture;
    picture.format = AV_PIX_FMT_YUV420P;
    picture.width = state->video->width;
    picture.height = state->video->height;
    // Format and size have to be set before this call, which derives the planes from them. The
    // size is the encoder's even one, so there is room for the padding.
    if (auto allocated = av_frame_get_buffer(&picture, 0); allocated < 0)
        return std::unexpected(av_error("could not allocate a movie picture", allocated));
    return MovieWriter(std::move(state));
}

MovieWriter::MovieWriter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

MovieWriter::MovieWriter(MovieWriter&&) noexcept = default;
MovieWriter& MovieWriter::operator=(MovieWriter&&) noexcept = default;
MovieWriter::~MovieWriter() = default;

int MovieWriter::audio_frame_size() const
{
    // The samples per channel that the encoder wants in one frame, known once it is open; 0
    // without sound.
    return m_state->audio ? m_state->audio->frame_size : 0;
}

double MovieWriter::audio_seconds() const
{
    // The length of the sound sent so far: 46 frames of 1024 samples at 48000 Hz make about 0.98
    // s. The export loop compares this with the end of each picture to keep the tracks level.
    return m_state->audio ? static_cast<double>(m_state->samples) / m_state->audio->sample_rate : 0;
}

MediaResult<SwsContext*> MovieWriter::State::scaler_for(int source_width, int source_height, AVPixelFormat source_format, int source_colorspace, bool full_range)
{
    // The context is kept while source size and format stay the same. A source of another size is
    // stretched to the picture's own size, without the padding.
    scaler.reset(sws_getCachedContext(scaler.release(), source_width, source_height, source_format, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::unexpected(platform_error("could not convert pictures for the H.264 encoder"));
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(source_colorspace), full_range, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    return scaler.get();
}

// Repeats the last column and row into the padding of an odd-sized picture.
static void pad_edges(AVFrame& frame, int width, int height)
{
    // At 641 by 481 the brightness plane gets one more column and row, while the colour planes,
    // 321 by 241, already have their full size.
    for (int plane = 0; plane < 3; ++plane) {
        auto plane_width = plane == 0 ? width : (width + 1) / 2;
        auto plane_height = plane == 0 ? height : (height + 1) / 2;
        auto padded_width = plane == 0 ? frame.width : frame.width / 2;
        auto padded_height = plane == 0 ? frame.height : frame.height / 2;
        auto* data = frame.data[plane];
        auto stride = frame.linesize[plane];
        for (int y = 0; y < plane_height && padded_width > plane_width; ++y)
            data[y * stride + plane_width] = data[y * stride + plane_width - 1];
        // The row is copied after the columns and at the padded width, so that the corner pixel is
        // filled too.
        if (padded_height > plane_height)
            std::memcpy(data + plane_height * stride, data + (plane_height - 1) * stride, static_cast<std::size_t>(padded_width));
    }
}

MediaResult<void> MovieWriter::State::send_picture()
{
    // The number alone sets the time, 1/30 s apart: picture 90 is shown at 3 s. Pictures must
    // therefore arrive in order and without gaps.
    picture->pts = pictures++;
    if (auto sent = avcodec_send_frame(video.get(), picture.get()); sent < 0)
        return std::unexpected(av_error("could not encode movie", sent));
    return drain(video.get(), video_stream);
}

MediaResult<void> MovieWriter::write_picture(cairo_surface_t* surface)
{
    auto& state = *m_state;
    // The encoder may still hold a reference to the last picture's buffer. In that case this gives
    // the frame a new one, so that drawing over it does not change a picture waiting to be
    // encoded.
    if (auto writable = av_frame_make_writable(state.picture.get()); writable < 0)
        return std::unexpected(av_error("could not allocate a movie picture", writable));
    // Cairo may have drawing pending; it has to reach the memory before the pixels are read
    // directly.
    cairo_surface_flush(surface);
    auto* scaler = TRY(state.scaler_for(cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), AV_PIX_FMT_BGRA, SWS_CS_DEFAULT, true));
    std::uint8_t const* planes[4] = { cairo_image_surface_get_data(surface), nullptr, nullptr, nullptr };
    int strides[4] = { cairo_image_surface_get_stride(surface), 0, 0, 0 };
    sws_scale(scaler, planes, strides, 0, cairo_image_surface_get_height(surface), state.picture->data, state.picture->linesize);
    pad_edges(*state.picture, state.width, state.height);
    return state.send_picture();
}

// The same path for a frame straight from a decoder, without the detour through RGB. The frame is
// only read, and its own timestamp is not used: the picture gets the writer's next number.
MediaResult<void> MovieWriter::write_picture(AVFrame const& decoded)
{
    auto& state = *m_state;
    if (auto writable = av_frame_make_writable(state.picture.get()); writable < 0)
        return std::unexpected(av_error("could not allocate a movie picture", writable));
    auto colorspace = decoded.colorspace == AVCOL_SPC_BT709 || (decoded.colorspace == AVCOL_SPC_UNSPECIFIED && decoded.height >= 720) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    auto full_range = decoded.color_range == AVCOL_RANGE_JPEG;
    auto* scaler = TRY(state.scaler_for(decoded.width, decoded.height, static_cast<AVPixelFormat>(decoded.format), colorspace, full_range));
    sws_scale(scaler, decoded.data, decoded.linesize, 0, decoded.height, state.picture->data, state.picture->linesize);
    pad_edges(*state.picture, state.width, state.height);
    return state.send_picture();
}

// Needs a writer opened with sound. The caller's frame gets its timestamp here: with 1024 samples
// each, the frames start at 0, 1024, 2048. Frames should hold audio_frame_size samples, and only
// the last may be shorter.
MediaResult<void> MovieWriter::write_audio(AVFrame& samples)
{
    auto& state = *m_state;
    samples.pts = state.samples;
    state.samples += samples.nb_samples;
    if (auto sent = avcodec_send_frame(state.audio.get(), &samples); sent < 0)
        return std::unexpected(av_error("could not encode sound", sent));
    return state.drain(state.audio.get(), state.audio_stream);
}

MediaResult<void> MovieWriter::finish()
{
    auto& state = *m_state;
    // A null frame tells the encoder that no more input follows, so the drain after it also
    // fetches the pictures held back for reordering. The encoder takes no further frames after
    // this.
    avcodec_send_frame(state.video.get(), nullptr);
    TRY(state.drain(state.video.get(), state.video_stream));
    if (state.audio) {
        avcodec_send_frame(state.audio.get(), nullptr);
        TRY(state.drain(state.audio.get(), state.audio_stream));
    }
    // The trailer holds the index of the packets, so both encoders must be empty first. With
    // faststart, this step also moves the index to the front.
    if (auto written = av_write_trailer(state.format.get()); written < 0)
        return std::unexpected(av_error("could not complete the movie", written));
    // Closing writes out bytes still buffered, so a full disk may only be noticed here. It also
    // clears pb, which leaves no dangling pointer in the context.
    if (auto closed = avio_closep(&state.format->pb); closed < 0)
        return std::unexpected(av_error("could not complete the movie", closed));
    return {};
}

}
