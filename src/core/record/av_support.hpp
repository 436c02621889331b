#pragma once

#include <memory>
#include <string>

struct AVFrame;
struct AVPacket;
struct AVCodecContext;

// Owners of the FFmpeg objects that the recording's files share, and FFmpeg's error texts.
namespace velmox_core::record {

struct AvFrameDeleter {
    void operator()(AVFrame* frame) const; // av_frame_free
};
struct AvPacketDeleter {
    void operator()(AVPacket* packet) const; // av_packet_free
};
struct AvCodecDeleter {
    void operator()(AVCodecContext* codec) const; // avcodec_free_context
};
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using AvCodecPtr = std::unique_ptr<AVCodecContext, AvCodecDeleter>;

// The text of an FFmpeg error code (av_strerror).
std::string av_error_text(int code);

}
