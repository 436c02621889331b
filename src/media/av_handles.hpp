#pragma once

#include <memory>

// Owners of FFmpeg handles for the engine's .cpp files. The types are only declared
// here so that FFmpeg's headers stay out of every header of the engine.
struct AVCodecContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace velmox_media {

struct InputFormatDeleter {
    void operator()(AVFormatContext*) const; // avformat_close_input
};
// An output context whose file (if opened) is closed with it.
struct OutputFormatDeleter {
    void operator()(AVFormatContext*) const;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext*) const;
};
struct FrameDeleter {
    void operator()(AVFrame*) const;
};
struct PacketDeleter {
    void operator()(AVPacket*) const;
};
struct SwsDeleter {
    void operator()(SwsContext*) const;
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph*) const;
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

}
