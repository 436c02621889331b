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

namespace velmox_media {

static constexpr std::string_view log_target = "velmox_media::gif_export";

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

    auto const destination = TRY(prepare_output(request.destination));
    auto writer = TRY(GifWriter::create(destination, size, gif_loop_count(spec.looping), gif_delay_centiseconds(fps)));
    for (std::int64_t i = 0; i < *frames; ++i) {
        TRY(cancellation.check());
        double const output = std::min(double(i) / fps, played);
        double const source = source_time(ping_pong, timeline.segments, output, timeline.duration);
        // The picture shown: on the way back, the one shown at the mirrored time going forwards.
        double const forwards = ping_pong && output > timeline.duration ? std::max(played - output, 0.0) : output;
        auto const picture = TRY(reader.frame_at(picture_time(timeline, forwards)));
        auto added = writer.add_frame(renderer.render_frame(picture, source, output));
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
