/*
 * Frees FFmpeg frames, packets and codec contexts for their smart pointers and turns FFmpeg's
 * error codes into text.
 */
#include "core/record/av_support.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace velmox_core::record {

void AvFrameDeleter::operator()(AVFrame* frame) const
{
    // FFmpeg takes the pointer's address to null it; here that is only the local copy.
    av_frame_free(&frame);
}

void AvPacketDeleter::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}

void AvCodecDeleter::operator()(AVCodecContext* codec) const
{
    avcodec_free_context(&codec);
}

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

}
