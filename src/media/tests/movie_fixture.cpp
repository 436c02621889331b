/*
 * Numbers the frames of a generated movie by drawing each index as a grid of bits, and reads such
 * a grid back from decoded pixels, so a test can tell which source frame it is looking at. The
 * writer and the reader share the grid constants and the bit order, so a change to one needs the
 * same change in the other. The remaining functions copy a movie with a rotation mark, without
 * coding it again, and measure the length of its sound.
 */
#include "media/tests/movie_fixture.hpp"

#include "media/movie_writer.hpp"

#include <cairo.h>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace velmox_media::test {

// Twelve blocks of 40 × 32 pixels, bit 0 at the top left, rows first.
static constexpr int columns = 4;
static constexpr int rows = 3;
// Block sizes follow the coded size, not the size in the options: a larger picture stays black to
// the right of and below the grid, and a smaller one cuts blocks off.
static constexpr int block_width = coded_width / columns;
static constexpr int block_height = coded_height / rows;

void write_frame_coded_movie(std::filesystem::path const& path, FixtureOptions const& options)
{
    auto writer = MovieWriter::open(path, options.width, options.height, options.tone ? std::optional(AudioFormat { 48000, 1 }) : std::nullopt);
    ASSERT_TRUE(writer) << writer.error().message;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, options.width, options.height);
    // Rounded, not cut: 1.99 seconds gives 59.7 and so 60 frames.
    auto frames = static_cast<int>(std::lround(options.seconds * 30));
    // Counts on across audio frames, so the sine keeps its phase where one frame meets the next.
    std::int64_t samples = 0;
    for (int index = 0; index < frames; ++index) {
        auto* context = cairo_create(surface);
        // The surface is reused for each picture, so the black paint wipes out the blocks of the
        // index before.
        cairo_set_source_rgb(context, 0, 0, 0);
        cairo_paint(context);
        cairo_set_source_rgb(context, 1, 1, 1);
        for (int bit = 0; bit < columns * rows; ++bit) {
            // Index 5 is binary 101 and whitens blocks 0 and 2 of the top row. Twelve bits hold 0
            // to 4095, so at 30 frames per second the pattern starts again after about 136
            // seconds.
            if ((index >> bit) & 1)
                cairo_rectangle(context, bit % columns * block_width, bit / columns * block_height, block_width, block_height);
        }
        cairo_fill(context);
        cairo_destroy(context);
        ASSERT_TRUE(writer->write_picture(surface));
        // Sound is written until it reaches the end of the picture just added, which keeps the two
        // tracks side by side in the file.
        while (options.tone && writer->audio_seconds() < (index + 1) / 30.0) {
            auto* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = 48000;
            // Format, sample count and channel layout must be set before av_frame_get_buffer,
            // which sizes the buffer from them.
            frame->nb_samples = writer->audio_frame_size();
            av_channel_layout_default(&frame->ch_layout, 1);
            ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
            auto* data = reinterpret_cast<float*>(frame->data[0]);
            for (int i = 0; i < frame->nb_samples; ++i, ++samples)
                data[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(samples) / 48000));
            ASSERT_TRUE(writer->write_audio(*frame));
            av_frame_free(&frame);
        }
    }
    cairo_surface_destroy(surface);
    ASSERT_TRUE(writer->finish());
}

void write_rotated_copy(std::filesystem::path const& source, std::filesystem::path const& destination, int degrees)
{
    AVFormatContext* input = nullptr;
    ASSERT_GE(avformat_open_input(&input, source.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "mp4", destination.c_str()), 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        auto const* from = input->streams[i];
        auto* to = avformat_new_stream(output, nullptr);
        ASSERT_GE(avcodec_parameters_copy(to->codecpar, from->codecpar), 0);
        // A tag from the source container may not be valid in mp4; zero lets the muxer choose its
        // own.
        to->codecpar->codec_tag = 0;
        // Only a hint: writing the header may change it, which is why the packets are rescaled to
        // the output stream's own time base later.
        to->time_base = from->time_base;
        if (from->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // The display matrix is 3 by 3, hence nine integers. It must be attached before the header
        // is written.
        auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        ASSERT_NE(matrix, nullptr);
        av_display_rotation_set(matrix, degrees);
    }
    ASSERT_GE(avio_open(&output->pb, destination.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    auto* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base, output->streams[packet->stream_index]->time_base);
        // The byte position belongs to the source file; -1 marks it as unknown.
        packet->pos = -1;
        // The call takes over the packet's data and leaves the packet blank, so the loop can read
        // into it again.
        ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(output), 0);
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
}

std::optional<int> read_frame_index(unsigned char const* pixels, int stride)
{
    int index = 0;
    for (int bit = 0; bit < columns * rows; ++bit) {
        // Samples the middle of a block, away from edges that coding may blur. Bit 6 is column 2
        // of row 1, so its sample is at x = 2 * 40 + 20 = 100, y = 32 + 16 = 48.
        auto x = bit % columns * block_width + block_width / 2;
        auto y = bit / columns * block_height + block_height / 2;
        // On a little-endian machine ARGB32 lies in memory as blue, green, red, alpha, so offset 1
        // is green.
        auto green = pixels[y * stride + x * 4 + 1];
        // Above 200 counts as white and up to 55 as black; one block in between rejects the whole
        // picture instead of giving a wrong index.
        if (green > 200)
            index |= 1 << bit;
        else if (green > 55)
            return std::nullopt;
    }
    return index;
}

double audio_seconds(std::filesystem::path const& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    avformat_find_stream_info(format, nullptr);
    double seconds = 0;
    auto stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The stream's duration is in units of its time base. A file that cannot be opened gives 0 as
    // well, just like one without sound.
    if (stream >= 0)
        seconds = static_cast<double>(format->streams[stream]->duration) * av_q2d(format->streams[stream]->time_base);
    avformat_close_input(&format);
    return seconds;
}

}
