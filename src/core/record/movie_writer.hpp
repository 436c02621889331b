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
// without calling keep() or publish() removes the file.
class OutputFile {
public:
    // Fails with "<path> already exists", or "could not create <path>" with the cause.
    static velmox::Result<OutputFile> create(std::filesystem::path path);
    // A hidden file beside `target` (".<name>.<hex>.partial"), locked while this object
    // holds it, so that a recorder killed before publish() leaves nothing under the user's
    // name, and the next recording into that folder can tell its file is abandoned. Fails
    // with "could not create <path>" and the cause.
    static velmox::Result<OutputFile> create_hidden(std::filesystem::path target);
    ~OutputFile();
    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    int fd() const { return m_fd; }
    // Writes all of `bytes` at the current offset. Fails with "could not write <path>: …".
    velmox::Result<void> write(std::string_view bytes);
    // The file stays when this object goes.
    void keep() { m_keep = true; }
    // Keeps the file under its target's name, or, when another file took that name
    // meanwhile, under the first free "stem N.ext" beside it (N from 2 to 9999); never
    // replaces a file. Returns the final path. A file created under its own name only stays.
    // Fails with "could not find a free filename near <target>" or "could not name <path>"
    // with the cause; the hidden file is then removed with this object.
    velmox::Result<std::filesystem::path> publish();

private:
    OutputFile(std::filesystem::path path, int fd, std::optional<std::filesystem::path> target);
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_keep = false;
    // Where a hidden file goes when published.
    std::optional<std::filesystem::path> m_target;
};

// "stem N.ext" beside `path` (its folder, "." when none; its UTF-8 stem, "Velmox" when none;
// its UTF-8 extension, "mp4" when none): the names tried after `path` itself is taken.
std::filesystem::path numbered_path(std::filesystem::path const& path, int number);

// Removes the hidden files (see OutputFile::create_hidden) in `folder` whose recorder is
// gone: killed, or ended by a lost machine. Files of running recorders stay. Problems are
// only logged.
void remove_abandoned_recordings(std::filesystem::path const& folder);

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
