/*
 * Encodes video and audio frames and muxes them into an MP4 or MOV file through a descriptor that
 * is already open. Video is converted to the encoder's pixels, stamped from the clock and encoded;
 * audio is resampled into a fifo and leaves it in encoder-sized frames, timed by counting samples.
 * Both paths meet in encode(), where mux_mutex lets one thread at a time write to the muxer.
 * Converting and encoding video may run on two threads, which share only the frame pool. finish()
 * must come last, after the writing threads are done, since it drains the encoders and completes
 * the file.
 */
#include "core/record/movie_writer.hpp"

#include "core/record/av_support.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/core.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace velmox_core::record {

char const* variant_name(VideoCodec codec)
{
    return codec == VideoCodec::Hevc ? "Hevc" : "H264";
}

char const* variant_name(Container container)
{
    return container == Container::Mov ? "Mov" : "Mp4";
}

// FFmpeg handles

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
// The output context was supplied by open(), so avformat_free_context does not release it. The
// buffer is freed through pb because libavio may have replaced the one it was given. Nothing is
// flushed here; that is left to finish().
struct FormatDeleter {
    void operator()(AVFormatContext* format) const
    {
        if (format->pb) {
            av_freep(&format->pb->buffer);
            avio_context_free(&format->pb);
        }
        avformat_free_context(format);
    }
};

// One encoder and the stream it feeds.
struct Track {
    AvCodecPtr codec;
    AVStream* stream = nullptr;
    AvFramePtr frame;
    AvPacketPtr packet { av_packet_alloc() };
    // Lower than any real timestamp, so next_pts() takes the first one as it is. Only video uses
    // it; audio times come from fifo_pts.
    std::int64_t last_pts = INT64_MIN;
};

// Kept on the heap and never moved, because the muxer's output holds the address of fd. The file
// is declared first and so is destroyed last, after the format that writes to it.
struct MovieWriter::State {
    OutputFile file;
    int fd = -1; // the file's, where the muxer's output finds it
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    // The encoders themselves have no lock, so each track must be written from one thread at a
    // time.
    std::mutex mux_mutex; // Guards every write into `format` once the header is written.
    std::optional<Track> video;
    std::optional<Track> audio;
    // Used by the converting thread only.
    std::unique_ptr<SwsContext, SwsDeleter> scaler;
    // The source the current scaler was built for; prepare_scaler() rebuilds it when one of the
    // three differs.
    struct {
        int width = 0;
        int height = 0;
        int format = -1;
    } scaler_source;
    std::mutex pool_mutex;
    // Frames the encoder is done with, for the next conversions. Guarded by pool_mutex.
    std::vector<MovieWriter::ConvertedFrame> pool;
    // Used by the audio writer's thread only.
    std::unique_ptr<SwrContext, SwrDeleter> resampler;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
    std::int64_t fifo_pts = 0; // the time of the fifo's first sample, in samples
    bool audio_started = false;
};

// A write may take only part of the bytes. If 100 are asked for and 60 are taken, the next round
// writes the remaining 40 from offset 60; an interrupted call is simply repeated.
static velmox::Result<void> write_all(int fd, std::uint8_t const* bytes, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        auto n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return velmox::fail(std::strerror(errno));
        written += std::size_t(n);
    }
    return {};
}

static int write_to_fd(void* opaque, std::uint8_t* buffer, int size)
{
    // An interrupted write that was retried leaves EINTR behind, so errno is put back after a
    // success.
    int error_before = errno;
    if (!write_all(*static_cast<int*>(opaque), buffer, std::size_t(size)))
        return errno ? AVERROR(errno) : AVERROR(EIO);
    errno = error_before;
    return size;
}

static std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence)
{
    int fd = *static_cast<int*>(opaque);
    // FFmpeg asks for the file's size through the seek callback; this must answer without moving
    // the position.
    if (whence == AVSEEK_SIZE) {
        struct stat status {};
        return fstat(fd, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    auto position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

static velmox::Result<Track> open_video(AVFormatContext* format, VideoTrack const& spec)
{
    char const* name = spec.codec == VideoCodec::Hevc ? "libx265" : "libx264";
    AVCodec const* encoder = avcodec_find_encoder_by_name(name);
    if (!encoder)
        return velmox::fail(fmt::format("this FFmpeg has no {} encoder", name));
    Track track;
    track.codec.reset(avcodec_alloc_context3(encoder));
    auto* codec = track.codec.get();
    // A rate of 0 counts as 1, which keeps the frame rate and the key frame interval above zero.
    // At 30 frames a second the interval is 60 frames.
    int fps = int(std::max<std::uint32_t>(spec.fps, 1));
    codec->width = spec.width;
    codec->height = spec.height;
    // This format stores colour at half the resolution both ways, which is why the movie's width
    // and height must be even.
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // Frames are stamped from the clock, not counted, so the time base is finer than a frame.
    codec->time_base = { 1, 90000 };
    codec->framerate = { fps, 1 };
    codec->gop_size = fps * 2; // a key frame every two seconds keeps seeking in the editor quick
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Fast enough to keep up with 60 frames a second of a large screen as it is recorded.
    av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    // Sets a constant quality rather than a bit rate. The two encoders have different scales, so
    // the numbers cannot be compared with each other.
    av_opt_set(codec->priv_data, "crf", spec.codec == VideoCodec::Hevc ? "24" : "20", 0);
    // The encoders' statistics would go to standard error, which may be the user's terminal.
    if (spec.codec == VideoCodec::Hevc)
        av_opt_set(codec->priv_data, "x265-params", "log-level=error", 0);
    else
        av_opt_set(codec->priv_data, "x264-params", "log=0", 0);
    if (int code = avcodec_open2(codec, encoder, nullptr); code < 0)
        return velmox::fail(fmt::format("could not open the {} encoder: {}", name, av_error_text(code)));
    track.stream = avformat_new_stream(format, nullptr);
    if (!track.stream)
        return velmox::fail("could not add the video track");
    // Has to follow avcodec_open2, which produces the global header copied here. It also
    // overwrites the codec tag, so the tag for HEVC is set afterwards.
    avcodec_parameters_from_context(track.stream->codecpar, codec);
    track.stream->time_base = codec->time_base;
    // QuickTime plays HEVC only under this tag.
    if (spec.codec == VideoCodec::Hevc)
        track.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    return track;
}

static velmox::Result<Track> open_audio(AVFormatContext* format, AudioTrack const& spec)
{
    AVCodec const* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        return velmox::fail("this FFmpeg has no AAC encoder");
    Track track;
    track.codec.reset(avcodec_alloc_context3(encoder));
    auto* codec = track.codec.get();
    // Planar float is what FFmpeg's AAC encoder takes. The fifo is allocated with the same format,
    // and write_audio() resamples to it.
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = spec.sample_rate;
    av_channel_layout_default(&codec->ch_layout, spec.channels);
    codec->bit_rate = 160000;
    // One tick is one sample, so the sample count in fifo_pts serves directly as a timestamp.
    codec->time_base = { 1, spec.sample_rate };
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(codec, encoder, nullptr); code < 0)
        return velmox::fail(fmt::format("could not open the AAC encoder: {}", av_error_text(code)));
    track.stream = avformat_new_stream(format, nullptr);
    if (!track.stream)
        return velmox::fail("could not add the audio track");
    avcodec_parameters_from_context(track.stream->codecpar, codec);
    track.stream->time_base = codec->time_base;
    track.frame.reset(av_frame_alloc());
    track.frame->format = codec->sample_fmt;
    track.frame->sample_rate = codec->sample_rate;
    // The encoder decides its frame size while opening, so this frame can only be set up after
    // that. It is reused for all the audio.
    track.frame->nb_samples = codec->frame_size;
    av_channel_layout_copy(&track.frame->ch_layout, &codec->ch_layout);
    if (av_frame_get_buffer(track.frame.get(), 0) < 0)
        return velmox::fail("out of memory for an audio frame");
    return track;
}

MovieWriter::MovieWriter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

MovieWriter::MovieWriter(MovieWriter&&) noexcept = default;
MovieWriter::~MovieWriter() = default;

// The order matters: the output is attached first, then each track is added, and the header is
// written last because it describes the tracks. An early return destroys the state and everything
// gathered in it so far.
velmox::Result<MovieWriter> MovieWriter::open(OutputFile file, Container container, std::optional<VideoTrack> video, std::optional<AudioTrack> audio)
{
    std::unique_ptr<State> state(new State { std::move(file) });
    AVFormatContext* raw = nullptr;
    char const* format_name = container == Container::Mov ? "mov" : "mp4";
    // The muxer is chosen by the container's name, not by the path's extension.
    if (int code = avformat_alloc_output_context2(&raw, nullptr, format_name, state->file.path().c_str()); code < 0 || !raw)
        return velmox::fail(fmt::format("could not set up the {} muxer: {}", format_name, av_error_text(code)));
    state->format.reset(raw);
    constexpr int buffer_size = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    // The file is already open (created exclusively), so the muxer writes through its descriptor.
    state->fd = state->file.fd();
    raw->pb = avio_alloc_context(buffer, buffer_size, 1, &state->fd, nullptr, write_to_fd, seek_fd);
    // On failure the buffer still belongs to this function; on success FormatDeleter frees it with
    // the context.
    if (!raw->pb) {
        av_free(buffer);
        return velmox::fail("out of memory for the movie's output");
    }
    // Tells libavformat that pb is the caller's, so it does not close it.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (video) {
        auto stream = TRY(open_video(raw, *video));
        state->video.emplace(std::move(stream));
    }
    if (audio) {
        auto stream = TRY(open_audio(raw, *audio));
        state->audio.emplace(std::move(stream));
        state->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, audio->channels, 4096));
    }
    if (int code = avformat_write_header(raw, nullptr); code < 0)
        return velmox::fail(fmt::format("could not write the movie's header: {}", av_error_text(code)));
    return MovieWriter(std::move(state));
}

// Sends a frame (or the end, for null) to the encoder and muxes what comes out.
static velmox::Result<void> encode(MovieWriter::State& state, Track& track, AVFrame* frame)
{
    // One frame in does not mean one packet out: the encoder may hold frames back and later give
    // several packets at once. After a null frame it gives up everything it held and then reports
    // the end, so a track takes no more frames after that.
    if (int code = avcodec_send_frame(track.codec.get(), frame); code < 0)
        return velmox::fail(fmt::format("could not encode a frame: {}", av_error_text(code)));
    auto* packet = track.packet.get();
    while (true) {
        int code = avcodec_receive_packet(track.codec.get(), packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return {};
        if (code < 0)
            return velmox::fail(fmt::format("could not encode a frame: {}", av_error_text(code)));
        packet->stream_index = track.stream->index;
        // The muxer may have changed the stream's time base when it wrote the header, so the
        // timestamps are converted from the encoder's.
        av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
        // Taken for each packet and not around the encoding, so video and audio can be encoded at
        // the same time.
        std::lock_guard lock(state.mux_mutex);
        // Takes over the packet's data and leaves the packet blank, ready for the next round.
        code = av_interleaved_write_frame(state.format.get(), packet);
        if (code < 0)
            return velmox::fail(fmt::format("could not write to the movie: {}", av_error_text(code)));
    }
}

// Turns seconds into encoder ticks that always increase, as the encoder needs. With 90000 ticks a
// second, two frames both at 0.5 get 45000 and 45001. A negative time counts as 0.
static std::int64_t next_pts(Track& track, double seconds)
{
    auto pts = std::int64_t(std::llround(std::max(0.0, seconds) * track.codec->time_base.den / track.codec->time_base.num));
    if (pts <= track.last_pts)
        pts = track.last_pts + 1;
    track.last_pts = pts;
    return pts;
}

void MovieWriter::FrameDeleter::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

// A scaler for one source size and pixel format, working in slices on several threads as
// FFmpeg's own scale filter does: one thread alone cannot convert 60 large frames a second.
static velmox::Result<void> prepare_scaler(MovieWriter::State& state, AVFrame const& source)
{
    auto const& codec = *state.video->codec;
    auto& key = state.scaler_source;
    // The encoder's size and format stay the same for the whole movie, so only the source has to
    // be compared.
    if (state.scaler && key.width == source.width && key.height == source.height && key.format == source.format)
        return {};
    state.scaler.reset(sws_alloc_context());
    auto* scaler = state.scaler.get();
    av_opt_set_int(scaler, "srcw", source.width, 0);
    av_opt_set_int(scaler, "srch", source.height, 0);
    av_opt_set_int(scaler, "src_format", source.format, 0);
    av_opt_set_int(scaler, "dstw", codec.width, 0);
    av_opt_set_int(scaler, "dsth", codec.height, 0);
    av_opt_set_int(scaler, "dst_format", codec.pix_fmt, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(scaler, "threads", 0, 0); // as many as the machine has
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        // Without a scaler the check at the top cannot match, so the next frame tries again
        // instead of using one that is half set up.
        state.scaler.reset();
        return velmox::fail(fmt::format("could not convert {} video frames", av_get_pix_fmt_name(AVPixelFormat(source.format))));
    }
    key = { source.width, source.height, source.format };
    return {};
}

// Converts to the encoder's pixels in a frame from the pool (or a new one when all are
// still queued for the encoder).
static velmox::Result<MovieWriter::ConvertedFrame> convert(MovieWriter::State& state, AVFrame const& source)
{
    auto const& codec = *state.video->codec;
    MovieWriter::ConvertedFrame frame;
    {
        // Held only while a frame is taken out, so converting does not block write_video() as it
        // returns one.
        std::lock_guard lock(state.pool_mutex);
        if (!state.pool.empty()) {
            frame = std::move(state.pool.back());
            state.pool.pop_back();
        }
    }
    if (!frame) {
        frame.reset(av_frame_alloc());
        frame->format = codec.pix_fmt;
        frame->width = codec.width;
        frame->height = codec.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return velmox::fail("out of memory for a video frame");
    }
    // The encoder may still hold on to the frame's pixels; this gives it fresh ones then.
    if (av_frame_make_writable(frame.get()) < 0)
        return velmox::fail("out of memory for a video frame");
    TRY(prepare_scaler(state, source));
    if (int code = sws_scale_frame(state.scaler.get(), frame.get(), &source); code < 0)
        return velmox::fail(fmt::format("could not convert a video frame: {}", av_error_text(code)));
    return frame;
}

// The free callback for lent pixels: it does nothing, since the caller still owns them.
static void borrowed(void*, std::uint8_t*)
{
}

// The pixels must have the movie's own width and height, with the stride in bytes, and stay valid
// until this returns. At 1920 by 1080 with a stride of 7680, 8294400 bytes are lent.
velmox::Result<MovieWriter::ConvertedFrame> MovieWriter::convert_video(std::uint8_t const* data, std::size_t stride, RawPixels layout)
{
    if (!m_state->video)
        return velmox::fail("the movie has no video track");
    auto const& codec = *m_state->video->codec;
    // The scaler takes reference-counted frames and would copy the pixels of any other, so
    // the caller's pixels are lent to it under a reference that frees nothing.
    AvFramePtr source(av_frame_alloc());
    std::size_t size = stride * std::size_t(codec.height);
    source->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(data), size, borrowed, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!source || !source->buf[0])
        return velmox::fail("out of memory for a video frame");
    source->data[0] = const_cast<std::uint8_t*>(data);
    source->linesize[0] = int(stride);
    source->width = codec.width;
    source->height = codec.height;
    // Both layouts have four bytes a pixel in a single plane; the first one's fourth byte is
    // ignored.
    source->format = layout == RawPixels::Bgrx ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGBA;
    return convert(*m_state, *source);
}

velmox::Result<void> MovieWriter::write_video(ConvertedFrame frame, double seconds)
{
    auto& state = *m_state;
    if (!state.video)
        return velmox::fail("the movie has no video track");
    frame->pts = next_pts(*state.video, seconds);
    // The result is kept until the frame is back in the pool, so a failed encode does not lose the
    // frame. The encoder may still refer to its pixels then, which convert() allows for.
    auto encoded = encode(state, *state.video, frame.get());
    std::lock_guard lock(state.pool_mutex);
    state.pool.push_back(std::move(frame));
    return encoded;
}

velmox::Result<void> MovieWriter::write_video(AVFrame const& frame, double seconds)
{
    if (!m_state->video)
        return velmox::fail("the movie has no video track");
    // Converts and encodes on the calling thread, so it must not run alongside convert_video(),
    // which uses the same scaler. A frame of another size is stretched to the movie's.
    auto converted = TRY(convert(*m_state, frame));
    return write_video(std::move(converted), seconds);
}

// Encodes whole encoder frames from the fifo, and at the end the short rest.
static velmox::Result<void> drain_fifo(MovieWriter::State& state, bool final)
{
    auto& track = *state.audio;
    auto* frame = track.frame.get();
    int frame_size = track.codec->frame_size;
    // With a frame size of 1024 and 2500 samples waiting, two frames are encoded and 452 samples
    // stay for the next call. Only the final call sends such a rest, as a shorter last frame.
    while (av_audio_fifo_size(state.fifo.get()) >= frame_size || (final && av_audio_fifo_size(state.fifo.get()) > 0)) {
        // The encoder may still refer to the samples of the previous round, which must not be
        // overwritten.
        if (av_frame_make_writable(frame) < 0)
            return velmox::fail("out of memory for an audio frame");
        int samples = std::min(frame_size, av_audio_fifo_size(state.fifo.get()));
        frame->nb_samples = samples;
        av_audio_fifo_read(state.fifo.get(), reinterpret_cast<void**>(frame->data), samples);
        frame->pts = state.fifo_pts;
        state.fifo_pts += samples;
        TRY(encode(state, track, frame));
        // A replacement buffer is sized by nb_samples, so the frame goes back to its full length.
        frame->nb_samples = frame_size;
    }
    return {};
}

velmox::Result<void> MovieWriter::write_audio(AVFrame const& frame, double seconds)
{
    auto& state = *m_state;
    if (!state.audio)
        return velmox::fail("the movie has no audio track");
    auto* codec = state.audio->codec.get();
    // Built from the first frame and then kept, so later frames must have the same sample format,
    // rate and channel layout.
    if (!state.resampler) {
        // FFmpeg 5.1 declares the input layout without const, though it only reads it.
        AVChannelLayout input_layout {};
        av_channel_layout_copy(&input_layout, &frame.ch_layout);
        SwrContext* resampler = nullptr;
        if (swr_alloc_set_opts2(&resampler, &codec->ch_layout, codec->sample_fmt, codec->sample_rate, &input_layout, AVSampleFormat(frame.format),
                frame.sample_rate, 0, nullptr) < 0
            || swr_init(resampler) < 0) {
            swr_free(&resampler);
            av_channel_layout_uninit(&input_layout);
            return velmox::fail(fmt::format("could not convert {} Hz {} audio", frame.sample_rate, av_get_sample_fmt_name(AVSampleFormat(frame.format))));
        }
        av_channel_layout_uninit(&input_layout);
        state.resampler.reset(resampler);
    }
    if (!state.audio_started) {
        // Only the first frame's time is used; from there the samples are counted. A start at 0.25
        // seconds and 48000 Hz gives 12000, and after one frame of 1024 samples the next is at
        // 13024.
        state.fifo_pts = std::llround(std::max(0.0, seconds) * codec->sample_rate);
        state.audio_started = true;
    }
    // An upper bound that includes samples the resampler still holds. 1024 samples going from
    // 44100 to 48000 Hz become about 1115, so the input count would be too small.
    int room = swr_get_out_samples(state.resampler.get(), frame.nb_samples);
    if (room <= 0)
        return {};
    std::uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, codec->ch_layout.nb_channels, room, codec->sample_fmt, 0) < 0)
        return velmox::fail("out of memory for audio");
    int converted = swr_convert(state.resampler.get(), planes, room, const_cast<std::uint8_t const**>(frame.extended_data), frame.nb_samples);
    if (converted > 0)
        av_audio_fifo_write(state.fifo.get(), reinterpret_cast<void**>(planes), converted);
    // The samples are one block starting at the first plane, and the array of pointers is another.
    // Both are freed before the conversion's result is checked, so a failure does not leak them.
    av_freep(&planes[0]);
    av_freep(&planes);
    if (converted < 0)
        return velmox::fail(fmt::format("could not convert audio: {}", av_error_text(converted)));
    return drain_fifo(state, false);
}

// Uses up the writer. Any failure returns before publish(), so the file is not published then.
velmox::Result<std::filesystem::path> MovieWriter::finish() &&
{
    auto& state = *m_state;
    if (state.video) {
        TRY(encode(state, *state.video, nullptr));
    }
    if (state.audio) {
        // The fifo's rest has to go in before the null frame, after which the encoder accepts
        // nothing more.
        TRY(drain_fifo(state, true));
        TRY(encode(state, *state.audio, nullptr));
    }
    // Locked only now because encode() takes the same mutex, which cannot be locked twice by one
    // thread.
    std::lock_guard lock(state.mux_mutex);
    if (int code = av_write_trailer(state.format.get()); code < 0)
        return velmox::fail(fmt::format("could not finish the movie: {}", av_error_text(code)));
    avio_flush(state.format->pb);
    // A write that failed inside libavio's buffering is recorded here, so it is checked once the
    // last bytes are flushed.
    if (state.format->pb->error < 0)
        return velmox::fail(fmt::format("could not write to the movie: {}", av_error_text(state.format->pb->error)));
    // Puts the data on the disk before the movie is published.
    if (fsync(state.file.fd()) != 0)
        return velmox::fail(fmt::format("could not write to the movie: {}", std::strerror(errno)));
    return state.file.publish();
}

}
