/*
 * Encodes small MP4 movies of solid colours with an optional sine tone, and decodes movies back
 * into RGB pictures and mono samples. The writer sets up its encoders and streams first, then the
 * file and its header, then feeds pictures and sound in step, flushes the encoders and ends with
 * the trailer. The reader sends each packet to the decoder of its stream and flushes both at the
 * end. The tone measurement works on samples such as the reader returns.
 */
#include "colour_movie.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace velmox_media::test {

namespace {

// FFmpeg reports failure as a negative number; zero and positive results pass. The exception
// carries the name of the step and the raw code.
void check(int result, char const* what)
{
    if (result < 0)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

// Frees the context on every way out, exceptions included. A null context also means that the
// movie has no such stream, which the code below tests for. Pass it by reference, since a copy
// would free the same context again.
struct Codec {
    AVCodecContext* context = nullptr;
    ~Codec() { avcodec_free_context(&context); }
};

// Sends one frame, or null to start the flush, and writes whatever packets are ready. An encoder
// may hold frames back, so a call can write none or several. The loop ends when the encoder wants
// more input or has nothing left.
void drain(AVCodecContext* encoder, AVFormatContext* format, AVStream* stream, AVFrame* frame)
{
    check(avcodec_send_frame(encoder, frame), "send frame");
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(encoder, packet) == 0) {
        // Each picture lasts one frame, the last one included, so the movie is as long as asked.
        if (encoder->codec_type == AVMEDIA_TYPE_VIDEO)
            packet->duration = 1;
        // The muxer may replace the stream's time base when the header is written, so times are
        // converted here for each packet. With 10 fps and a stream base of 1/10240, picture 3
        // becomes 3072.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(av_interleaved_write_frame(format, packet), "write packet");
    }
    av_packet_free(&packet);
}

}

void write_movie(std::filesystem::path const& path, MovieSpec const& spec)
{
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str()), "output");
    // Declared before the codecs and so destroyed after them. Closing the file here comes after
    // the trailer on the normal path, and also happens when a step throws.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned(format, [](AVFormatContext* f) {
        avio_closep(&f->pb);
        avformat_free_context(f);
    });

    Codec video;
    AVStream* video_stream = nullptr;
    if (spec.video) {
    auto const* h264 = avcodec_find_encoder_by_name("libx264");
    video.context = avcodec_alloc_context3(h264);
    video.context->width = spec.width;
    video.context->height = spec.height;
    video.context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so the picture's index serves as its timestamp.
    video.context->time_base = { 1, spec.fps };
    video.context->framerate = { spec.fps, 1 };
    video.context->gop_size = spec.fps;
    // MP4 keeps the codec's setup data in the file's header instead of in the stream. The flag
    // only counts if it is set before the encoder is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        video.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video.context->priv_data, "preset", "ultrafast", 0);
    check(avcodec_open2(video.context, h264, nullptr), "open video encoder");
    video_stream = avformat_new_stream(format, nullptr);
    // Copied after the encoder is opened, because opening it produces the setup data that the
    // stream needs.
    avcodec_parameters_from_context(video_stream->codecpar, video.context);
    video_stream->time_base = video.context->time_base;
    }

    Codec audio;
    AVStream* audio_stream = nullptr;
    // This asks whether a tone was given, not whether it is non-zero: a tone of 0 Hz still makes a
    // track, a silent one.
    if (spec.tone_hz) {
        auto const* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        audio.context = avcodec_alloc_context3(aac);
        audio.context->sample_rate = spec.sample_rate;
        audio.context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&audio.context->ch_layout, 1);
        audio.context->bit_rate = 64000;
        audio.context->time_base = { 1, spec.sample_rate };
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            audio.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(audio.context, aac, nullptr), "open audio encoder");
        audio_stream = avformat_new_stream(format, nullptr);
        avcodec_parameters_from_context(audio_stream->codecpar, audio.context);
        audio_stream->time_base = audio.context->time_base;
    }

    check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(format, nullptr), "write header");

    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = spec.width;
    frame->height = spec.height;
    check(av_frame_get_buffer(frame, 0), "frame buffer");
    // Rounds to the nearest whole picture: 0.25 s at 10 fps is 2.5 and gives 3. The count also
    // sets how much sound is written, even without a video stream.
    int const frames = int(std::lround(spec.seconds * spec.fps));
    std::int64_t samples_written = 0;
    for (int index = 0; index < frames; ++index) {
        // The encoder may still hold the buffers of the previous picture; this gives the frame its
        // own copy in that case, so that painting does not change a picture already sent.
        check(av_frame_make_writable(frame), "writable frame");
        auto [r, g, b] = spec.colour(index);
        // BT.601 limited range, as the reader's default conversion expects.
        auto luma = std::uint8_t(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
        // For blue (0, 0, 255) this gives 128 + 112 = 240, with luma 41 and cr 110. For greys the
        // three factors cancel out and leave 128.
        auto cb = std::uint8_t(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
        auto cr = std::uint8_t(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
        // Rows are `linesize` bytes apart, which can be more than the width, so each row is filled
        // separately.
        for (int y = 0; y < spec.height; ++y)
            std::fill_n(frame->data[0] + y * frame->linesize[0], spec.width, luma);
        // In 4:2:0 one chroma sample covers 2 × 2 pixels, so width and height are taken to be
        // even.
        for (int y = 0; y < spec.height / 2; ++y) {
            std::fill_n(frame->data[1] + y * frame->linesize[1], spec.width / 2, cb);
            std::fill_n(frame->data[2] + y * frame->linesize[2], spec.width / 2, cr);
        }
        frame->pts = index;
        if (video.context)
            drain(video.context, format, video_stream, frame);

        // Sound up to the end of this frame.
        while (audio.context && samples_written < std::int64_t((index + 1) * double(spec.sample_rate) / spec.fps)) {
            AVFrame* samples = av_frame_alloc();
            samples->format = AV_SAMPLE_FMT_FLTP;
            // The encoder sets its block size when it is opened. With 1024 samples at 48000 Hz and
            // 10 fps, the first picture needs 4800 samples and gets five blocks, 5120; the surplus
            // counts towards the next picture.
            samples->nb_samples = audio.context->frame_size;
            samples->sample_rate = spec.sample_rate;
            av_channel_layout_copy(&samples->ch_layout, &audio.context->ch_layout);
            check(av_frame_get_buffer(samples, 0), "sample buffer");
            auto* data = reinterpret_cast<float*>(samples->data[0]);
            // The phase counts from the start of the movie, so the sine runs on without a jump
            // between blocks. Mono has one plane, so filling data[0] is enough.
            for (int i = 0; i < samples->nb_samples; ++i)
                data[i] = float(0.5 * std::sin(2 * std::numbers::pi * *spec.tone_hz * double(samples_written + i) / spec.sample_rate));
            samples->pts = samples_written;
            samples_written += samples->nb_samples;
            drain(audio.context, format, audio_stream, samples);
            av_frame_free(&samples);
        }
    }
    av_frame_free(&frame);
    // Both encoders must give up their delayed packets before the trailer, which closes the list
    // of what the file holds.
    if (video.context)
        drain(video.context, format, video_stream, nullptr);
    if (audio.context)
        drain(audio.context, format, audio_stream, nullptr);
    check(av_write_trailer(format), "write trailer");
}

DecodedMovie decode_movie(std::filesystem::path const& path)
{
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open movie");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(raw, [](AVFormatContext* f) { avformat_close_input(&f); });
    check(avformat_find_stream_info(raw, nullptr), "stream info");
    DecodedMovie movie;
    // The container counts in units of 1 / AV_TIME_BASE, a microsecond: 2500000 becomes 2.5 s.
    movie.duration = double(raw->duration) / AV_TIME_BASE;

    Codec video;
    Codec audio;
    // A missing stream gives a negative index, which matches no packet, so its decoder stays null
    // and unused.
    int video_index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audio_index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    auto open = [&](Codec& codec, int index) {
        auto const* decoder = avcodec_find_decoder(raw->streams[index]->codecpar->codec_id);
        codec.context = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec.context, raw->streams[index]->codecpar);
        check(avcodec_open2(codec.context, decoder, nullptr), "open decoder");
    };
    if (video_index >= 0)
        open(video, video_index);
    if (audio_index >= 0) {
        open(audio, audio_index);
        movie.has_audio = true;
        movie.sample_rate = audio.context->sample_rate;
    }

    AVFrame* frame = av_frame_alloc();
    auto receive = [&](Codec& codec, bool is_video) {
        while (avcodec_receive_frame(codec.context, frame) == 0) {
            if (is_video) {
                movie.width = frame->width;
                movie.height = frame->height;
                // Rows are packed without padding, as DecodedMovie::pixel expects: y × width + x,
                // times 3 bytes.
                std::vector<std::uint8_t> rgb(std::size_t(frame->width) * frame->height * 3);
                auto* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
                uint8_t* planes[] = { rgb.data() };
                int strides[] = { frame->width * 3 };
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
                sws_freeContext(scaler);
                movie.frames.push_back(std::move(rgb));
            } else {
                int const channels = frame->ch_layout.nb_channels;
                // Averages the channels: 0.5 and 0.1 become 0.3. Samples are read as floats, from
                // one plane per channel for FLTP and interleaved otherwise.
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float sum = 0;
                    for (int c = 0; c < channels; ++c)
                        sum += frame->format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<float const*>(frame->extended_data[c])[i] : reinterpret_cast<float const*>(frame->data[0])[i * channels + c];
                    movie.samples.push_back(sum / float(channels));
                }
            }
            av_frame_unref(frame);
        }
    };
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(raw, packet) >= 0) {
        if (packet->stream_index == video_index) {
            avcodec_send_packet(video.context, packet);
            receive(video, true);
        } else if (packet->stream_index == audio_index) {
            avcodec_send_packet(audio.context, packet);
            receive(audio, false);
        }
        av_packet_unref(packet);
    }
    if (video.context) {
        // A null packet tells the decoder that no more input comes, so it releases the pictures it
        // held back for reordering.
        avcodec_send_packet(video.context, nullptr);
        receive(video, true);
    }
    if (audio.context) {
        avcodec_send_packet(audio.context, nullptr);
        receive(audio, false);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return movie;
}

double tone_amplitude(std::vector<float> const& samples, int sample_rate, double hz)
{
    // Samples 0, 1, 0, -1 measured at a quarter of the sample rate have coefficient 0. The loop
    // ends with previous = -2 and before = 0, so the power is 4 and the amplitude 2 × 2 / 4 = 1.
    double const coefficient = 2 * std::cos(2 * std::numbers::pi * hz / sample_rate);
    double previous = 0;
    double before = 0;
    for (float sample : samples) {
        double const current = sample + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    // Rounding can push a power near zero slightly below it, and the root of that would not be a
    // number; hence the lower bound of 0. No samples give 0 instead of a division by zero.
    double const power = previous * previous + before * before - coefficient * previous * before;
    return samples.empty() ? 0 : 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

}
