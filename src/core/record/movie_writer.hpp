#pragma once

#include "core/record/output_file.hpp"
#include "core/record/request.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

struct AVFrame;

// Writes a movie for the screen and presenter recordings: H.264 or HEVC video and AAC audio
// in an MPEG-4 or QuickTime file, from frames stamped in seconds of the recording.
namespace velmox_core::record {

struct VideoTrack {
    int width = 0; // even
    int height = 0; // even
    std::uint32_t fps = 30;
    VideoCodec codec = VideoCodec::H264;
};

struct AudioTrack {
    int sample_rate = 48000;
    int channels = 2;
};

// Pixel layouts that raw video frames come in.
enum class RawPixels { Bgrx, Rgba };

class MovieWriter {
public:
    // Sets up the encoders and writes the movie's header into the file. Fails with the
    // encoder's or muxer's text.
    static velmox::Result<MovieWriter> open(OutputFile file, Container container, std::optional<VideoTrack> video, std::optional<AudioTrack> audio);
    ~MovieWriter();
    MovieWriter(MovieWriter&&) noexcept;
    MovieWriter& operator=(MovieWriter&&) = delete;

    // Video and audio may be written from two threads at once, each by one thread only.
    // Times are seconds since the recording began; a frame no later than the one before is
    // stamped just after it.

    // A frame of raw pixels of the video track's size, converted for the encoder by one
    // thread (the grabbing one) so that another can encode it meanwhile.
    struct FrameDeleter {
        void operator()(AVFrame* frame) const;
    };
    using ConvertedFrame = std::unique_ptr<AVFrame, FrameDeleter>;
    velmox::Result<ConvertedFrame> convert_video(std::uint8_t const* data, std::size_t stride, RawPixels layout);
    velmox::Result<void> write_video(ConvertedFrame frame, double seconds);
    // A decoded frame of any size and pixel format; scaled to the video track's size.
    velmox::Result<void> write_video(AVFrame const& frame, double seconds);
    // Decoded audio of any sample format, rate and layout. The track's audio runs on
    // without gaps from its first frame's time.
    velmox::Result<void> write_audio(AVFrame const& frame, double seconds);

    // Drains the encoders and writes the movie's index; the file is then complete and kept,
    // published under its final name (see OutputFile::publish), which is returned.
    velmox::Result<std::filesystem::path> finish() &&;

    struct State;

private:
    explicit MovieWriter(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
