#pragma once

#include "media/error.hpp"

#include <filesystem>
#include <memory>
#include <optional>

struct AVFrame;
typedef struct _cairo_surface cairo_surface_t;

// Writes an MPEG-4 movie: H.264 (libx264, yuv420p, BT.709) at 30 frames per second and,
// when asked, AAC sound; the index goes to the front so that playback can start before
// the whole file has arrived.
namespace velmox_media {

struct AudioFormat {
    int sample_rate = 48000;
    int channels = 2; // 1 or 2
};

class MovieWriter {
public:
    // The x264 settings of every export; the benchmark's peer uses the same ones.
    static constexpr char const* preset = "medium";
    static constexpr char const* quality = "18"; // constant rate factor

    // Opens `path` (a local file) for a width × height movie. An odd side is padded by
    // one pixel repeating the last row or column, since 4:2:0 needs even sides and
    // stretching would distort the picture. Fails with code 5 "H.264 export is
    // unavailable" without an H.264 encoder, with code 1 when FFmpeg fails.
    static MediaResult<MovieWriter> open(std::filesystem::path const& path, int width, int height, std::optional<AudioFormat> audio);

    MovieWriter(MovieWriter&&) noexcept;
    MovieWriter& operator=(MovieWriter&&) noexcept;
    ~MovieWriter();

    // The audio encoder's frame size in samples: every audio frame but the last must
    // have exactly this many.
    int audio_frame_size() const;
    // Seconds of sound written so far.
    double audio_seconds() const;

    // Appends the next picture, 1/30 s after the one before: an ARGB32 surface of the
    // movie's size, or a decoded frame of the movie's size in any pixel format.
    MediaResult<void> write_picture(cairo_surface_t* picture);
    MediaResult<void> write_picture(AVFrame const& decoded);
    // Appends sound in planar float samples of the opened format.
    MediaResult<void> write_audio(AVFrame& samples);
    // Drains the encoders and completes the file.
    MediaResult<void> finish();

private:
    struct State;
    explicit MovieWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
