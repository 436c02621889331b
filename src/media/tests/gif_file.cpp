/*
 * Reads GIFs back for the tests by two separate routes and draws a PNG fixture. One route walks
 * the file's blocks by offset, collecting size, loop count and delays without decoding a picture;
 * the other has FFmpeg decode the frames and converts them to RGBA. A malformed block structure or
 * a file that cannot be opened throws, while a failed PNG write is reported as a test failure.
 */
#include "gif_file.hpp"

#include "support/support.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace velmox_media::test {

GifStructure read_gif_structure(std::filesystem::path const& path)
{
    auto const bytes = velmox::test::read_file(path);
    // Reads go through this bounds check, so a truncated file throws. The cast to unsigned keeps
    // values such as 0xF9 from comparing as negative.
    auto byte = [&](std::size_t at) -> std::uint8_t {
        if (at >= bytes.size())
            throw std::runtime_error("GIF ends early");
        return std::uint8_t(bytes[at]);
    };
    // GIF numbers are little-endian: bytes 0x40 0x01 make 320.
    auto word = [&](std::size_t at) { return std::uint16_t(byte(at) | byte(at + 1) << 8); };
    // A chain of sub-blocks is a length byte followed by that many bytes, repeated until a length
    // of 0. With length 4 at offset 10 the next length is at 15; if that is 0, the result is 16.
    auto skip_sub_blocks = [&](std::size_t at) {
        while (byte(at) != 0)
            at += byte(at) + 1;
        return at + 1;
    };
    if (bytes.substr(0, 6) != "GIF89a")
        throw std::runtime_error("not a GIF89a file");
    GifStructure gif { word(6), word(8), std::nullopt, {} };
    // The 6-byte signature and the 7-byte screen descriptor come first.
    std::size_t at = 13;
    // The low three flag bits n give 2 << n colours of three bytes, so n = 7 skips 256 × 3 = 768
    // bytes.
    if (byte(10) & 0x80)
        at += 3 * (std::size_t(2) << (byte(10) & 7));
    // The delay comes in a control block ahead of its image, so it is kept here until the image is
    // reached.
    std::uint16_t delay = 0;
    while (true) {
        auto const kind = byte(at);
        if (kind == 0x3B)
            return gif;
        if (kind == 0x21) {
            auto const label = byte(at + 1);
            if (label == 0xF9)
                delay = word(at + 4);
            // The name fills offsets 3 to 13 of the block; a length byte and an identifier byte
            // follow, which puts the count at 16.
            if (label == 0xFF && bytes.substr(at + 3, 11) == "NETSCAPE2.0")
                gif.loop_count = word(at + 16);
            // The first length byte sits at offset 2 in any extension, so unknown kinds are
            // stepped over as well.
            at = skip_sub_blocks(at + 2);
            continue;
        }
        if (kind != 0x2C)
            throw std::runtime_error("unexpected GIF block");
        gif.delays.push_back(delay);
        auto const flags = byte(at + 9);
        at += 10;
        if (flags & 0x80)
            at += 3 * (std::size_t(2) << (flags & 7));
        // The extra byte skipped is the LZW code size, which stands before the image's sub-blocks.
        at = skip_sub_blocks(at + 1);
    }
}

std::vector<velmox_core::Image> decode_gif_frames(std::filesystem::path const& path)
{
    AVFormatContext* raw_format = nullptr;
    if (avformat_open_input(&raw_format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("could not open GIF");
    // Ownership starts only after a successful open, because FFmpeg frees the context itself when
    // opening fails.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(raw_format, [](AVFormatContext* f) { avformat_close_input(&f); });
    avformat_find_stream_info(format.get(), nullptr);
    auto const* stream = format->streams[0];
    auto const* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    avcodec_open2(decoder.get(), codec, nullptr);

    std::vector<velmox_core::Image> frames;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            auto image = velmox_core::Image::blank(std::uint32_t(frame->width), std::uint32_t(frame->height));
            // Source and target sizes match, so only the pixel format changes and no neighbouring
            // pixels are blended.
            auto* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* planes[] = { image.pixels.data() };
            int strides[] = { int(image.stride()) };
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(scaler);
            frames.push_back(std::move(image));
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        receive();
    }
    // A null packet puts the decoder into draining mode, and the last receive collects frames it
    // still holds.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return frames;
}

void write_quadrants_png(std::filesystem::path const& path, int width, int height)
{
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo(cairo_create(surface.get()), cairo_destroy);
    double const colours[4][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 1 } };
    for (int i = 0; i < 4; ++i) {
        cairo_set_source_rgb(cairo.get(), colours[i][0], colours[i][1], colours[i][2]);
        // The remainder picks the column and the integer quotient the row, so i = 2 (blue) lands
        // bottom left.
        cairo_rectangle(cairo.get(), (i % 2) * width / 2.0, (i / 2) * height / 2.0, width / 2.0, height / 2.0);
        cairo_fill(cairo.get());
    }
    // A failed ASSERT returns from this function only; the calling test carries on.
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

}
