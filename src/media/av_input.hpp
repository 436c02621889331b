#pragma once

#include "media/av_handles.hpp"
#include "media/error.hpp"

#include <filesystem>
#include <string_view>

struct AVCodec;

// Reading one stream of a local movie file with FFmpeg: shared by the picture reader and
// the sound of a timeline.
namespace velmox_media {

// Opens a local file (FFmpeg may open nothing else, so a crafted name or a playlist
// inside the file cannot reach out) and reads its stream information. Fails with code 1
// "<action>: <cause>".
MediaResult<InputFormatPtr> open_local_input(std::filesystem::path const& path, std::string_view action);

// An opened decoder for stream `index`; `threads` 0 lets FFmpeg choose.
MediaResult<CodecContextPtr> open_decoder(AVFormatContext& format, int index, AVCodec const& codec, std::string_view action, int threads);

// Where the file's clock starts, in seconds: subtracted so that times start at 0.
double origin_seconds(AVFormatContext const& format);

// Decodes the frames of one stream in order, reading packets as needed.
class StreamDecoding {
public:
    // `media` names the stream in errors: "could not decode video: …".
    StreamDecoding(AVFormatContext& format, AVCodecContext& decoder, int stream, std::string_view media);

    // The next frame into `frame`; false at the end of the stream. A damaged packet
    // costs its frame, not the work.
    MediaResult<bool> next(AVFrame& frame);
    // After a seek: forgets what the decoder holds and reads on from the new position.
    void restart();

private:
    AVFormatContext* m_format;
    AVCodecContext* m_decoder;
    int m_stream;
    std::string_view m_media;
    PacketPtr m_packet;
    bool m_draining = false;
};

}
