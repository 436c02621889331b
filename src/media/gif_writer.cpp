/*
 * Encodes a run of equally sized pictures as an animated GIF, storing in each frame only the
 * pixels that visibly changed. The first frames are held back in memory until a limit is reached
 * or the writer is finished; a shared palette is learnt from a sample of them, and only then is
 * the encoder created and the backlog written in order. Later frames are encoded as they arrive,
 * with a palette of their own where the shared one fits badly. Encoded bytes pass through a
 * callback into a buffer and from there to the file, so the last ones reach it only when finishing
 * succeeds.
 */
#include "media/gif_writer.hpp"

#include "platform/file_io.hpp"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cerrno>
#include <cgif.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <libimagequant.h>
#include <string>
#include <vector>

namespace velmox_media {

namespace {

// Frames held back to learn the shared palette from: enough to see what the animation
// shows, few enough to stay within memory for large frames.
constexpr std::size_t palette_budget_bytes = std::size_t(128) << 20;
constexpr std::size_t palette_frame_limit = 64;
// At most this many of the held-back frames feed the histogram, which bounds the cost of learning
// the palette.
constexpr std::size_t histogram_frame_limit = 16;
// One palette slot is kept for the transparent "unchanged" pixels.
constexpr int max_colors = 255;
// Full error diffusion makes flat screen areas noisy (and large); this keeps gradients
// smooth while flat colours stay flat.
constexpr float dithering_level = 0.75f;
// A pixel within this much (per channel) of what is already on screen is left alone.
constexpr int unchanged_tolerance = 3;
// A frame whose mean square error under the shared palette is this much worse than the
// palette's own gets a palette of its own.
constexpr double local_palette_error_factor = 3.0;
// Keeps a near-perfect shared palette from setting an impossibly strict bar: with a shared error
// of 2 the factor alone would ask for a local palette at 6, while this raises the threshold to 20.
constexpr double local_palette_error_floor = 20.0;
constexpr std::size_t write_buffer_bytes = std::size_t(1) << 16;

struct LiqAttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultDeleter {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
struct LiqHistogramDeleter {
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct CgifCloser {
    void operator()(CGIF* gif) const { cgif_close(gif); }
};

using LiqImagePtr = std::unique_ptr<liq_image, LiqImageDeleter>;
using LiqResultPtr = std::unique_ptr<liq_result, LiqResultDeleter>;

// A palette as cgif takes it: RGB triples, the last entry for transparency.
struct Palette {
    std::array<std::uint8_t, 256 * 3> rgb {};
    std::uint16_t entries = 0;
    std::uint8_t transparent = 0;
};

// The transparent entry goes right after the real colours: 10 colours take indices 0 to 9,
// transparency is 10 and there are 11 entries. This fits in 8 bits only because quantisation is
// limited to 255 colours, which puts the transparent index at 255 at most.
Palette palette_of(liq_result* result)
{
    liq_palette const* colors = liq_get_palette(result);
    Palette palette;
    for (unsigned i = 0; i < colors->count; ++i) {
        palette.rgb[i * 3] = colors->entries[i].r;
        palette.rgb[i * 3 + 1] = colors->entries[i].g;
        palette.rgb[i * 3 + 2] = colors->entries[i].b;
    }
    palette.transparent = std::uint8_t(colors->count);
    palette.entries = std::uint16_t(colors->count + 1);
    return palette;
}

}

// Lives on the heap behind the writer's pointer and must not move once the encoder exists, because
// the encoder keeps this object's address as its callback context. Moving a GifWriter moves only
// the pointer.
struct GifWriter::State {
    velmox::platform::UniqueFd file;
    std::filesystem::path path;
    PixelSize size;
    std::optional<std::uint16_t> loop_count;
    std::uint16_t delay = 1;

    std::unique_ptr<liq_attr, LiqAttrDeleter> attr;
    std::unique_ptr<CGIF, CgifCloser> gif; // made once the shared palette is known
    LiqResultPtr shared;
    Palette shared_palette;
    double shared_error = 0;

    std::vector<std::vector<std::uint8_t>> held_back; // RGBA frames waiting for the palette
    std::size_t held_back_limit = 1;
    // Holds source colours, not the palette colours that replaced them, and changes only where a
    // pixel is drawn. Slow drift therefore adds up: a channel going 100, 102, 104 is skipped at
    // 102 but drawn at 104, which is 4 away from the stored 100.
    std::vector<std::uint8_t> shown;                  // RGBA last drawn at each pixel
    bool has_shown = false;
    std::vector<std::uint8_t> unchanged;              // per pixel, of the frame being written
    std::vector<std::uint8_t> indices;
    std::vector<std::uint8_t> box_indices;
    double last_error = 0; // of the last frame under the shared palette

    std::string buffer; // output not yet written to the file
    std::optional<int> write_error;

    std::size_t pixel_count() const { return std::size_t(size.width) * size.height; }

    // The encoder's output callback. Bytes gather until 64 KiB are waiting, so a disk error may
    // surface several frames after the one that caused it; returning -1 makes the encoder report
    // failure.
    static int write(void* context, std::uint8_t const* data, std::size_t length)
    {
        auto& state = *static_cast<State*>(context);
        state.buffer.append(reinterpret_cast<char const*>(data), length);
        if (state.buffer.size() >= write_buffer_bytes && !state.flush())
            return -1;
        return 0;
    }

    // The first write error sticks: later calls write nothing more and keep failing. The buffer is
    // emptied in either case, so a failed file does not make memory grow.
    bool flush()
    {
        if (!write_error && !buffer.empty())
            write_error = velmox::platform::write_all(file.get(), buffer);
        buffer.clear();
        return !write_error;
    }

    // A recorded file error is the more precise cause, so it wins over the general message used
    // when the encoder itself failed.
    MediaError write_failure(std::string_view action) const
    {
        if (write_error)
            return errno_error(fmt::format("{} {}", action, path.string()), *write_error);
        return platform_error(fmt::format("{} {}", action, path.string()));
    }

    // Merges every step-th held-back frame into one histogram, so that the palette serves all the
    // sampled frames together. The encoder is created here because it needs the global palette
    // from the start.
    MediaResult<void> learn_shared_palette(std::size_t step)
    {
        std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
        for (std::size_t i = 0; i < held_back.size(); i += step) {
            auto& frame = held_back[i];
            LiqImagePtr image(liq_image_create_rgba(attr.get(), frame.data(), int(size.width), int(size.height), 0));
            if (!image || liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK)
                return std::unexpected(platform_error("could not quantize GIF frames"));
        }
        liq_result* result = nullptr;
        if (liq_histogram_quantize(histogram.get(), attr.get(), &result) != LIQ_OK)
            return std::unexpected(platform_error("could not quantize GIF frames"));
        shared.reset(result);
        liq_set_dithering_level(shared.get(), dithering_level);
        shared_palette = palette_of(shared.get());

        CGIF_Config config {};
        config.pGlobalPalette = shared_palette.rgb.data();
        config.numGlobalPaletteEntries = shared_palette.entries;
        // Two different cases share a loop value of 0: an absent count sets the no-loop flag and
        // plays once, while a present count of 0 leaves the flag out and means endless.
        config.attrFlags = CGIF_ATTR_IS_ANIMATED | (loop_count ? 0 : CGIF_ATTR_NO_LOOP);
        config.numLoops = loop_count.value_or(0);
        config.width = std::uint16_t(size.width);
        config.height = std::uint16_t(size.height);
        config.pWriteFn = &State::write;
        config.pContext = this;
        gif.reset(cgif_newgif(&config));
        if (!gif)
            return std::unexpected(write_failure("could not write GIF"));
        return {};
    }

    // Frames the shared palette was learnt from keep it; others may get their own.
    enum class PaletteChoice { Shared, OwnWhereBetter };

    // The smallest box around the pixels that differ from what is on screen; marks the
    // others as unchanged. None when nothing changed. The first frame changes everything.
    struct Box {
        std::uint32_t left, top, width, height;
    };

    std::optional<Box> find_changes(std::vector<std::uint8_t> const& rgba)
    {
        if (!has_shown) {
            std::fill(unchanged.begin(), unchanged.end(), 0);
            return Box { 0, 0, size.width, size.height };
        }
        // The edges start inside out, so that the first changed pixel sets all four. If none
        // changes, left stays at the full width, greater than right, which is the test for an
        // empty result. A single change at (5, 7) gives the box 5, 7, 1, 1.
        std::uint32_t left = size.width, top = size.height, right = 0, bottom = 0;
        for (std::uint32_t y = 0; y < size.height; ++y) {
            std::size_t const row = std::size_t(y) * size.width;
            for (std::uint32_t x = 0; x < size.width; ++x) {
                auto const* now = rgba.data() + (row + x) * 4;
                auto const* before = shown.data() + (row + x) * 4;
                bool const same = std::abs(now[0] - before[0]) <= unchanged_tolerance && std::abs(now[1] - before[1]) <= unchanged_tolerance
                    && std::abs(now[2] - before[2]) <= unchanged_tolerance;
                unchanged[row + x] = same;
                if (same)
                    continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (left > right)
            return std::nullopt;
        return Box { left, top, right - left + 1, bottom - top + 1 };
    }

    // How far the box's pixels are from the palette colours chosen for them, per channel.
    double mean_square_error(std::vector<std::uint8_t> const& rgba, Box const& box, Palette const& palette) const
    {
        // Reads the indices last written to box_indices, so it has to run after a remap with the
        // same palette and box, before another remap overwrites them. Unchanged pixels inside the
        // box count too, and the box has at least one pixel, so the division is defined.
        double sum = 0;
        for (std::uint32_t y = 0; y < box.height; ++y) {
            auto const* pixel = rgba.data() + ((std::size_t(box.top) + y) * size.width + box.left) * 4;
            auto const* index = box_indices.data() + std::size_t(y) * box.width;
            for (std::uint32_t x = 0; x < box.width; ++x, pixel += 4, ++index) {
                auto const* colour = palette.rgb.data() + *index * 3;
                for (int channel = 0; channel < 3; ++channel) {
                    double const difference = double(pixel[channel]) - colour[channel];
                    sum += difference * difference;
                }
            }
        }
        return sum / (3.0 * box.width * box.height);
    }

    // Quantises only the changed box: everything outside it stays transparent.
    MediaResult<void> encode(std::vector<std::uint8_t>& rgba, PaletteChoice choice)
    {
        // Points at the palette the indices finally refer to. The local one is declared at this
        // level because the frame handed to the encoder at the end still points into it.
        Palette const* palette = &shared_palette;
        Palette own;
        auto const box = find_changes(rgba);
        if (box) {
            // Row pointers into the full frame let the quantiser see just the box without copying
            // it.
            std::vector<unsigned char const*> rows(box->height);
            for (std::uint32_t y = 0; y < box->height; ++y)
                rows[y] = rgba.data() + ((std::size_t(box->top) + y) * size.width + box->left) * 4;
            LiqImagePtr image(liq_image_create_rgba_rows(attr.get(), const_cast<void**>(reinterpret_cast<void const* const*>(rows.data())), int(box->width), int(box->height), 0));
            box_indices.resize(std::size_t(box->width) * box->height);
            // The shared palette is tried first even if a local one follows, since its error
            // decides the choice and also feeds shared_error for the sampled frames.
            if (!image || liq_write_remapped_image(shared.get(), image.get(), box_indices.data(), box_indices.size()) != LIQ_OK)
                return std::unexpected(platform_error("could not quantize GIF frame"));
            last_error = mean_square_error(rgba, *box, shared_palette);

            LiqResultPtr local;
            // With a shared error of 10 a frame needs an error above 30 to get its own palette;
            // with 5 the factor gives 15 and the floor of 20 applies.
            if (choice == PaletteChoice::OwnWhereBetter && last_error > std::max(shared_error * local_palette_error_factor, local_palette_error_floor)) {
                liq_result* result = nullptr;
                if (liq_image_quantize(image.get(), attr.get(), &result) != LIQ_OK)
                    return std::unexpected(platform_error("could not quantize GIF frame"));
                local.reset(result);
                liq_set_dithering_level(local.get(), dithering_level);
                // Replaces the shared-palette indices in box_indices, so from here on the palette
                // pointer must change along with them.
                if (liq_write_remapped_image(local.get(), image.get(), box_indices.data(), box_indices.size()) != LIQ_OK)
                    return std::unexpected(platform_error("could not quantize GIF frame"));
                own = palette_of(local.get());
                palette = &own;
            }
        }

        // Has to wait for the palette choice, as the transparent index differs between palettes.
        // Without a box the whole frame stays transparent, yet it is still added below so that its
        // delay counts and the animation keeps its timing.
        std::fill(indices.begin(), indices.end(), palette->transparent);
        if (box) {
            for (std::uint32_t y = 0; y < box->height; ++y) {
                std::size_t const row = (std::size_t(box->top) + y) * size.width + box->left;
                for (std::uint32_t x = 0; x < box->width; ++x) {
                    // The box can enclose pixels that did not change; they stay transparent, and
                    // their stored colour stays the one really drawn.
                    if (unchanged[row + x])
                        continue;
                    indices[row + x] = box_indices[std::size_t(y) * box->width + x];
                    std::memcpy(shown.data() + (row + x) * 4, rgba.data() + (row + x) * 4, 4);
                }
            }
        }
        has_shown = true;

        CGIF_FrameConfig frame {};
        frame.pImageData = indices.data();
        frame.delay = delay;
        // Tells the encoder that transIndex is meant, so those pixels let the previous picture
        // show through.
        frame.attrFlags = CGIF_FRAME_ATTR_HAS_SET_TRANS;
        frame.transIndex = palette->transparent;
        if (palette != &shared_palette) {
            frame.attrFlags |= CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
            frame.pLocalPalette = own.rgb.data();
            frame.numLocalPaletteEntries = own.entries;
        }
        if (cgif_addframe(gif.get(), &frame) != CGIF_OK)
            return std::unexpected(write_failure("could not write GIF frame to"));
        return {};
    }

    // Called once, with at least one frame waiting. The step rounds up to stay within 16 samples:
    // 64 frames give a step of 4 and 16 samples, 17 give a step of 2 and 9 samples, and 16 or
    // fewer are all sampled.
    MediaResult<void> release_held_back()
    {
        // Neighbouring frames look alike: an even sample of them sees the same colours.
        std::size_t const step = (held_back.size() + histogram_frame_limit - 1) / histogram_frame_limit;
        TRY(learn_shared_palette(step));
        // The palette's own error, from the frames it was learnt from, tells how well a
        // frame it has not seen may fit.
        shared_error = 0;
        // Frames must be encoded in playing order, since each is compared with what the earlier
        // ones left on screen. Frame 0 is always sampled, so shared_error has been measured before
        // the first unsampled frame is judged against it.
        for (std::size_t i = 0; i < held_back.size(); ++i) {
            bool const sampled = i % step == 0;
            TRY(encode(held_back[i], sampled ? PaletteChoice::Shared : PaletteChoice::OwnWhereBetter));
            if (sampled)
                shared_error = std::max(shared_error, last_error);
        }
        held_back.clear();
        // Clearing alone would keep the capacity of the outer vector.
        held_back.shrink_to_fit();
        return {};
    }
};

GifWriter::GifWriter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defaulted here, where State is a complete type, as destroying it requires. A moved-from writer
// has no state and can only be assigned to or destroyed.
GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

MediaResult<GifWriter> GifWriter::create(std::filesystem::path const& path, PixelSize size, std::optional<std::uint16_t> loop_count, std::uint16_t delay_centiseconds)
{
    // The format stores sizes in 16 bits.
    if (size.width < 1 || size.height < 1 || size.width > 65535 || size.height > 65535)
        return fail(errors::gif_destination);
    // An existing file is emptied at once, which is why the size is checked first: a refused size
    // leaves it untouched.
    velmox::platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file)
        return fail(errors::gif_destination);
    auto state = std::make_unique<State>();
    state->file = std::move(file);
    state->path = path;
    state->size = size;
    state->loop_count = loop_count;
    state->delay = std::max<std::uint16_t>(delay_centiseconds, 1);
    state->attr.reset(liq_attr_create());
    if (!state->attr || liq_set_max_colors(state->attr.get(), max_colors) != LIQ_OK)
        return fail(errors::gif_destination);
    state->indices.resize(state->pixel_count());
    state->unchanged.resize(state->pixel_count());
    state->shown.resize(state->pixel_count() * 4);
    // A 1920 × 1080 frame takes 8,294,400 bytes, so 16 fit the budget; 320 × 240 would allow 436
    // and is cut to 64. A frame larger than the whole budget gives 0, raised to 1, so the palette
    // then comes from the first frame alone.
    state->held_back_limit = std::clamp<std::size_t>(palette_budget_bytes / (state->pixel_count() * 4), 1, palette_frame_limit);
    return GifWriter(std::move(state));
}

// Rows are read as native 32-bit words with red in bits 16 to 23, so the shifts work on either
// byte order. Alpha is dropped and each pixel made opaque, while the stride lets rows carry
// padding.
MediaResult<void> GifWriter::add_frame(std::uint8_t const* pixels, std::size_t stride)
{
    auto& state = *m_state;
    std::vector<std::uint8_t> rgba(state.pixel_count() * 4);
    auto* out = rgba.data();
    for (std::uint32_t y = 0; y < state.size.height; ++y) {
        auto const* row = reinterpret_cast<std::uint32_t const*>(pixels + y * stride);
        for (std::uint32_t x = 0; x < state.size.width; ++x, out += 4) {
            std::uint32_t const value = row[x];
            out[0] = std::uint8_t(value >> 16);
            out[1] = std::uint8_t(value >> 8);
            out[2] = std::uint8_t(value);
            out[3] = 255;
        }
    }
    // A learnt palette marks the end of the holding phase; until then the frame is kept, and the
    // one that reaches the limit releases the whole backlog, itself included.
    if (state.shared)
        return state.encode(rgba, State::PaletteChoice::OwnWhereBetter);
    state.held_back.push_back(std::move(rgba));
    if (state.held_back.size() >= state.held_back_limit)
        return state.release_held_back();
    return {};
}

MediaResult<void> GifWriter::add_frame(cairo_surface_t* frame)
{
    if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS || std::uint32_t(cairo_image_surface_get_width(frame)) != m_state->size.width
        || std::uint32_t(cairo_image_surface_get_height(frame)) != m_state->size.height)
        return std::unexpected(platform_error("GIF frame has the wrong size"));
    // Cairo may have drawing pending, which has to land in memory before the pixels are read
    // directly.
    cairo_surface_flush(frame);
    return add_frame(cairo_image_surface_get_data(frame), std::size_t(cairo_image_surface_get_stride(frame)));
}

MediaResult<void> GifWriter::finish()
{
    auto& state = *m_state;
    // An animation shorter than the holding limit has written nothing yet, so its palette is
    // learnt and all its frames are encoded here.
    if (!state.shared && !state.held_back.empty()) {
        if (auto released = state.release_held_back(); !released)
            return fail(errors::gif_finalization);
    }
    // No frame at all still makes a valid (empty) file only when a palette exists.
    if (!state.gif)
        return fail(errors::gif_finalization);
    // Ownership is released first so that the deleter does not close the encoder again. Closing
    // still sends bytes through the callback, so the buffer is flushed after it. A second call
    // finds no encoder and fails.
    int const closed = cgif_close(state.gif.release());
    if (closed != CGIF_OK || !state.flush())
        return fail(errors::gif_finalization);
    state.file.reset();
    return {};
}

}
