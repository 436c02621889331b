/*
 * Opens a local media file, opens a decoder for one of its streams and pulls decoded frames from
 * it one at a time. StreamDecoding borrows the format and codec contexts through raw pointers, so
 * both must outlive it. Its next() takes frames out of the decoder and feeds packets in when the
 * decoder runs dry. After a seek on the format context, restart() has to run before next() is
 * called again.
 */
#include "media/av_input.hpp"

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace velmox_media {

MediaResult<InputFormatPtr> open_local_input(std::filesystem::path const& path, std::string_view action)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    // The "file:" prefix keeps a colon in the name from being read as a protocol. On failure
    // FFmpeg leaves raw null, so the early return has nothing to close.
    auto opened = avformat_open_input(&raw, ("file:" + path.string()).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return std::unexpected(av_error(action, opened));
    InputFormatPtr format(raw);
    if (auto found = avformat_find_stream_info(raw, nullptr); found < 0)
        return std::unexpected(av_error(action, found));
    return format;
}

MediaResult<CodecContextPtr> open_decoder(AVFormatContext& format, int index, AVCodec const& codec, std::string_view action, int threads)
{
    CodecContextPtr decoder(avcodec_alloc_context3(&codec));
    if (!decoder)
        return std::unexpected(av_error(action, AVERROR(ENOMEM)));
    auto const& stream = *format.streams[index];
    if (auto copied = avcodec_parameters_to_context(decoder.get(), stream.codecpar); copied < 0)
        return std::unexpected(av_error(action, copied));
    // Packet timestamps count in the stream's time base, which copying the codec parameters does
    // not carry over.
    decoder->pkt_timebase = stream.time_base;
    decoder->thread_count = threads;
    if (auto opened = avcodec_open2(decoder.get(), &codec, nullptr); opened < 0)
        return std::unexpected(av_error(action, opened));
    return decoder;
}

double origin_seconds(AVFormatContext const& format)
{
    // FFmpeg counts this field in microseconds: 1400000 gives 1.4.
    return format.start_time != AV_NOPTS_VALUE ? static_cast<double>(format.start_time) / AV_TIME_BASE : 0;
}

StreamDecoding::StreamDecoding(AVFormatContext& format, AVCodecContext& decoder, int stream, std::string_view media)
    : m_format(&format)
    , m_decoder(&decoder)
    , m_stream(stream)
    , m_media(media)
    , m_packet(av_packet_alloc())
{
}

MediaResult<bool> StreamDecoding::next(AVFrame& frame)
{
    while (true) {
        // Frames are taken before packets are read because one packet may yield several frames or
        // none; EAGAIN means the decoder needs more input.
        auto received = avcodec_receive_frame(m_decoder, &frame);
        if (received == 0)
            return true;
        if (received == AVERROR_EOF)
            return false;
        if (received != AVERROR(EAGAIN))
            return std::unexpected(av_error(fmt::format("could not decode {}", m_media), received));
        if (m_draining)
            return false;
        auto read = av_read_frame(m_format, m_packet.get());
        if (read == AVERROR_EOF) {
            m_draining = true;
            // A null packet starts draining: the decoder hands out the frames it still holds back,
            // then reports AVERROR_EOF.
            avcodec_send_packet(m_decoder, nullptr);
            continue;
        }
        if (read < 0)
            return std::unexpected(av_error(fmt::format("could not read {}", m_media), read));
        if (m_packet->stream_index != m_stream) {
            av_packet_unref(m_packet.get());
            continue;
        }
        auto sent = avcodec_send_packet(m_decoder, m_packet.get());
        av_packet_unref(m_packet.get());
        if (sent < 0 && sent != AVERROR_INVALIDDATA)
            return std::unexpected(av_error(fmt::format("could not decode {}", m_media), sent));
    }
}

void StreamDecoding::restart()
{
    // Flushing also ends the decoder's draining state; without it, a decoder that had reached the
    // end would accept no packets after a seek backwards.
    avcodec_flush_buffers(m_decoder);
    m_draining = false;
}

}
