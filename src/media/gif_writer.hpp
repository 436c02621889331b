#pragma once

#include "media/error.hpp"
#include "media/image_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

typedef struct _cairo_surface cairo_surface_t;

namespace velmox_media {

// Writes an animated GIF frame by frame. Palettes come from libimagequant: one shared
// palette learnt from the first frames (held back until there are enough of them, within
// a fixed memory budget), and a frame of its own for a later frame the shared palette
// fits badly. Pixels that have not changed since they were last drawn are left
// transparent so the previous frame shows through. Frames are treated as opaque.
// One thread at a time.
class GifWriter {
public:
    // Creates (or truncates) the file. `loop_count`: none for a GIF that plays once, 0
    // for endless repetition, n for n repetitions after the first play. Every frame is
    // shown for `delay_centiseconds`. Fails with code 6 "could not create GIF destination".
    static MediaResult<GifWriter> create(std::filesystem::path const& path, PixelSize size, std::optional<std::uint16_t> loop_count, std::uint16_t delay_centiseconds);

    GifWriter(GifWriter&&) noexcept;
    GifWriter& operator=(GifWriter&&) noexcept;
    ~GifWriter();

    // One frame of the writer's size as Cairo's ARGB32 (premultiplied, native-endian),
    // `stride` bytes a row. Fails with code 1 when the frame cannot be quantised or written.
    MediaResult<void> add_frame(std::uint8_t const* pixels, std::size_t stride);
    // The same for a rendered ARGB32 surface of the writer's size.
    MediaResult<void> add_frame(cairo_surface_t* frame);

    // Writes what is held back and the trailer. Fails with code 7 "GIF finalization failed".
    MediaResult<void> finish();

private:
    struct State;
    explicit GifWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
