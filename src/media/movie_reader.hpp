#pragma once

#include "media/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

struct AVFrame;

// Reading a movie's pictures by time, for every export that renders frames. FFmpeg
// opens local files only.
namespace velmox_media {

struct MovieInfo {
    double duration = 0; // seconds; NaN when the file does not tell
    bool has_video = false;
    bool has_audio = false;
    // The picture as shown, after the display rotation: a portrait recording stored
    // on its side is portrait here.
    int width = 0;
    int height = 0;
    int rotation = 0; // clockwise degrees that turn a stored picture upright: 0, 90, 180, 270
};

// One picture, upright, in Cairo's ARGB32 layout (native-endian 32-bit premultiplied
// ARGB, so bytes B, G, R, A on this machine); video is opaque, so alpha is 255. Valid
// until the reader's next call.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
    std::uint8_t const* data = nullptr;
    double time = 0; // the picture's own time in seconds from the movie's start
};

class MovieReader {
public:
    // Fails with code 1 "could not open movie <path>: <cause>" when FFmpeg cannot read it.
    static MediaResult<MovieReader> open(std::filesystem::path const& path);

    MovieReader(MovieReader&&) noexcept;
    MovieReader& operator=(MovieReader&&) noexcept;
    ~MovieReader();

    MovieInfo const& info() const;

    // The picture shown at `seconds`: the last one whose time is not after it (the
    // first picture before the movie's first time, the last one after its end).
    // Decodes forwards from the picture shown before, and seeks only for a time before
    // it or far ahead of it, so reading times in order decodes every frame once. Fails
    // with code 2 when the movie has no video, code 1 when decoding fails.
    MediaResult<VideoFrame> frame_at(double seconds);

    // The same picture as the decoder gives it: stored orientation, decoder's own pixel
    // format. For writers that can take it as it is.
    MediaResult<AVFrame const*> decoded_frame_at(double seconds);

private:
    struct State;
    explicit MovieReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
