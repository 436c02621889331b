#pragma once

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

// A movie file created for one recording. Creating it fails when anything is at the path
// already, so a recording never replaces a file, whoever created it meanwhile. Dropping it
// without calling keep() removes the file.
class OutputFile {
public:
    // Fails with "<path> already exists", or "could not create <path>" with the cause.
    static velmox::Result<OutputFile> create(std::filesystem::path path);
    ~OutputFile();
    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    int fd() const { return m_fd; }
    // Writes all of `bytes` at the current offset. Fails with "could not write <path>: …".
    velmox::Result<void> write(std::string_view bytes);
    // The file stays when this object goes.
    void keep() { m_keep = true; }

private:
    OutputFile(std::filesystem::path path, int fd);
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_keep = false;
};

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

    // Drains the encoders and writes the movie's index; the file is then complete and kept.
    velmox::Result<void> finish() &&;

    struct State;

private:
    explicit MovieWriter(std::unique_ptr<State>);
    std::unique_ptr<State> m_state;
};

}
