/*
 * Releases FFmpeg handles for the owning pointers, which call these deleters only when not null.
 * Where FFmpeg wants a pointer's address, it clears just the local parameter.
 */
#include "media/av_handles.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace velmox_media {

void InputFormatDeleter::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

void OutputFormatDeleter::operator()(AVFormatContext* context) const
{
    // Freeing the context does not close its file, so that comes first. AVFMT_NOFILE formats
    // manage their own output.
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&context->pb);
    avformat_free_context(context);
}

void CodecContextDeleter::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}

void FrameDeleter::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

void PacketDeleter::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

void SwsDeleter::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

void FilterGraphDeleter::operator()(AVFilterGraph* graph) const
{
    avfilter_graph_free(&graph);
}

}
