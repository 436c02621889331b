#include "media/gif_export.hpp"

#include "media/frame_renderer.hpp"
#include "media/gif_timing.hpp"
#include "media/gif_writer.hpp"
#include "media/movie_reader.hpp"
#include "media/output.hpp"
#include "media/timeline.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cairo.h>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

namespace velmox_media {

static constexpr std::string_view log_target = "velmox_media::gif_export";

// The way back of a ping-pong GIF shows the pictures of the way forth in reverse.
// Reading a movie backwards costs a seek and a run from the keyframe for every frame,
// so the pictures shown on the way forth are kept, already at the GIF's size, when they
// fit within this budget.
static constexpr std::size_t ping_pong_cache_bytes = std::size_t(256) << 20;

namespace {

class PictureCache {
public:
    PictureCache(PixelSize size)
        : m_size(size)
        , m_scaler({}, {}, {}, std::nullopt, FiltersSpec {}, int(size.width), int(size.height))
    {
    }

    // The picture at the GIF's size, kept under its own time.
    cairo_surface_t* keep(VideoFrame const& picture)
    {
        auto* scaled = m_scaler.render_frame(picture, 0, 0);
        cairo_surface_flush(scaled);
        auto& kept = m_pictures[picture.time];
        if (kept.empty()) {
            kept.resize(std::size_t(m_size.width) * m_size.height);
            auto const* from = cairo_image_surface_get_data(scaled);
            auto const stride = std::size_t(cairo_image_surface_get_stride(scaled));
            for (std::uint32_t y = 0; y < m_size.height; ++y)
                std::memcpy(kept.data() + std::size_t(y) * m_size.width, from + y * stride, std::size_t(m_size.width) * 4);
        }
        return scaled;
    }

    // The last kept picture whose time is not after `seconds` (the first one before all).
    CairoSurfacePtr shown_at(double seconds)
    {
        auto after = m_pictures.upper_bound(seconds + 1e-4);
        auto& pixels = after == m_pictures.begin() ? after->second : std::prev(after)->second;
        return CairoSurfacePtr(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, int(m_size.width), int(m_size.height), int(m_size.width) * 4));
    }

    bool empty() const { return m_pictures.empty(); }

private:
    PixelSize m_size;
    FrameRenderer m_scaler; // neutral: only stretches to the GIF's size
    std::map<double, std::vector<std::uint32_t>> m_pictures;
};

}

MediaResult<Response> export_gif(request::Export const& request, Cancellation const& cancellation)
{
    auto const& spec = request.spec;
    auto reader = TRY(MovieReader::open(request.source));
    auto const& info = reader.info();
    auto const timeline = TRY(build_media_timeline(SourceFacts { info.duration, info.has_video, info.has_audio, info.width, info.height }, spec));
    auto const size = gif_output_size({ std::uint32_t(timeline.width), std::uint32_t(timeline.height) }, spec.gif.width);
    FrameRenderer renderer(spec.overlays, spec.motion, spec.effects, spec.camera_motion, spec.filters, int(size.width), int(size.height));

    bool const ping_pong = spec.looping.mode == LoopMode::PingPong;
    double const played = ping_pong ? 2 * timeline.duration : timeline.duration;
    double const fps = gif_frame_rate(spec.gif);
    auto const frames = gif_frame_count(fps, played);
    if (!frames)
        return fail(errors::gif_frame);

    std::optional<PictureCache> cache;
    if (ping_pong && double(*frames) / 2 * size.width * size.height * 4 <= double(ping_pong_cache_bytes))
        cache.emplace(size);

    auto const destination = TRY(prepare_output(request.destination));
    auto writer = TRY(GifWriter::create(destination, size, gif_loop_count(spec.looping), gif_delay_centiseconds(fps)));
    for (std::int64_t i = 0; i < *frames; ++i) {
        TRY(cancellation.check());
        double const output = std::min(double(i) / fps, played);
        double const source = source_time(ping_pong, timeline.segments, output, timeline.duration);
        // The picture shown: on the way back, the one shown at the mirrored time going forwards.
        double const forwards = ping_pong && output > timeline.duration ? std::max(played - output, 0.0) : output;
        double const shown = picture_time(timeline, forwards);
        cairo_surface_t* frame = nullptr;
        if (cache && forwards < output && !cache->empty()) {
            auto const picture = cache->shown_at(shown);
            frame = renderer.render_frame(picture.get(), source, output);
        } else {
            auto const picture = TRY(reader.frame_at(shown));
            frame = cache ? renderer.render_frame(cache->keep(picture), source, output) : renderer.render_frame(picture, source, output);
        }
        auto added = writer.add_frame(frame);
        if (!added) {
            velmox::log::warn(log_target, "{}", added.error().message);
            return fail(errors::gif_frame);
        }
    }
    TRY(writer.finish());
    velmox::log::info(log_target, "exported {} GIF frames of {}x{} to {}", *frames, size.width, size.height, destination.string());
    return Response { .path = destination };
}

}
