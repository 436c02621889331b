/*
 * Flattens a screen movie and a camera movie into one. flatten_presenter checks both inputs, opens
 * their sound and the writer, then for each output frame reads a picture from either movie, has
 * compose_presenter_frame draw the two and hands the result to the writer. Sound is pulled from
 * the mix in step with the pictures, and the rest follows after the last one. The writer must be
 * open before the mix, which needs its audio frame size.
 */
#include "media/presenter.hpp"

#include "media/audio_mix.hpp"
#include "media/frame_renderer.hpp"
#include "media/movie_reader.hpp"
#include "media/movie_writer.hpp"
#include "media/output.hpp"
#include "media/timeline.hpp"
#include "media/timeline_audio.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <memory>

namespace velmox_media {

namespace {

constexpr std::string_view log_target = "velmox_media::presenter";
constexpr double screen_volume = 0.85;
constexpr double microphone_volume = 1.0;
// Containers written on this platform end their tracks up to about a frame apart, so a
// camera that stops this close to the screen's end shows its last picture to the end.
constexpr double camera_end_slack = 1.0 / movie_frame_rate + 1e-6;

struct CairoDestroyer {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct PatternDestroyer {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};

// A Cairo view onto a decoded picture, without copying it.
CairoSurfacePtr surface_of(VideoFrame const& frame)
{
    // Cairo asks for a writable pointer, but the surface serves only as a source to paint from. It
    // borrows the pixels, so the frame must outlive it.
    return CairoSurfacePtr(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(frame.data), CAIRO_FORMAT_ARGB32, frame.width, frame.height, frame.stride));
}

// The timeline of a plain stretch of a movie: source seconds [start, start + length)
// played from output second 0.
MediaTimeline stretch(double start, double length)
{
    MediaTimeline timeline;
    // stretch(0.5, 9.5) plays source seconds 0.5 to 10 at output seconds 0 to 9.5, at normal
    // speed.
    timeline.segments = { { start, start + length, 0, length } };
    timeline.duration = length;
    return timeline;
}

}

BubbleGeometry bubble_geometry(double width, double height)
{
    // For 1920 × 1080 the diameter is 237.6 and the margin 32.4, which puts the left edge at 1650.
    // At 3840 × 2160 both limits apply: 320 instead of 475.2, and 48 instead of 64.8.
    double const smaller = std::min(width, height);
    double const diameter = std::clamp(0.22 * smaller, 96.0, 320.0);
    double const margin = std::clamp(0.03 * smaller, 12.0, 48.0);
    return { diameter, margin, width - diameter - margin, margin };
}

void compose_presenter_frame(cairo_surface_t* output, cairo_surface_t* screen, cairo_surface_t* camera)
{
    double const width = cairo_image_surface_get_width(output);
    double const height = cairo_image_surface_get_height(output);
    std::unique_ptr<cairo_t, CairoDestroyer> cairo(cairo_create(output));

    cairo_save(cairo.get());
    cairo_scale(cairo.get(), width / cairo_image_surface_get_width(screen), height / cairo_image_surface_get_height(screen));
    cairo_set_source_surface(cairo.get(), screen, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo.get()), CAIRO_FILTER_GOOD);
    // The output surface still holds the previous frame; SOURCE replaces its pixels instead of
    // blending over them. The restore below brings back the default operator and scale, which the
    // bubble needs.
    cairo_set_operator(cairo.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cairo.get());
    cairo_restore(cairo.get());

    // Cairo's y grows downwards: the bubble's top is its bottom edge plus its diameter,
    // counted from the frame's bottom.
    auto const bubble = bubble_geometry(width, height);
    // At 1920 × 1080 this is 1080 - 32.4 - 237.6 = 810.
    double const top = height - bubble.y - bubble.diameter;
    double const camera_width = cairo_image_surface_get_width(camera);
    double const camera_height = cairo_image_surface_get_height(camera);
    double const side = std::min(camera_width, camera_height);
    double const scale = bubble.diameter / side;

    // Camera pixels for output pixels: the centred square scaled into the bubble.
    cairo_matrix_t placement;
    // Each later call acts on the point before the earlier ones, so read these from the bottom up:
    // take off the bubble's corner, undo the scale, step to the centred square. With a 1280 × 720
    // camera and the bubble at (1650, 810), that corner maps to (0, 0) and then to camera pixel
    // (280, 0).
    cairo_matrix_init_translate(&placement, (camera_width - side) / 2, (camera_height - side) / 2);
    cairo_matrix_scale(&placement, 1 / scale, 1 / scale);
    cairo_matrix_translate(&placement, -bubble.x, -top);
    cairo_set_source_surface(cairo.get(), camera, 0, 0);
    cairo_pattern_set_matrix(cairo_get_source(cairo.get()), &placement);
    cairo_pattern_set_filter(cairo_get_source(cairo.get()), CAIRO_FILTER_GOOD);

    // Opaque inside the radius less one pixel, fading out over that last pixel.
    double const radius = bubble.diameter / 2;
    std::unique_ptr<cairo_pattern_t, PatternDestroyer> mask(cairo_pattern_create_radial(bubble.x + radius, top + radius, radius - 1, bubble.x + radius, top + radius, radius));
    cairo_pattern_add_color_stop_rgba(mask.get(), 0, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(mask.get(), 1, 0, 0, 0, 0);
    // Padding carries the opaque stop inwards over the middle and the clear stop outwards, so the
    // square's corners keep the screen picture.
    cairo_pattern_set_extend(mask.get(), CAIRO_EXTEND_PAD);
    cairo_rectangle(cairo.get(), bubble.x, top, bubble.diameter, bubble.diameter);
    cairo_clip(cairo.get());
    cairo_mask(cairo.get(), mask.get());
    // Completes pending drawing before the writer reads the pixels.
    cairo_surface_flush(output);
}

MediaResult<Response> flatten_presenter(request::FlattenPresenter const& request, Cancellation const& cancellation)
{
    TRY(cancellation.check());
    auto screen = TRY(MovieReader::open(request.screen));
    auto camera = TRY(MovieReader::open(request.companion));
    if (!screen.info().has_video || !camera.info().has_video)
        return fail(errors::presenter_inputs);
    double const duration = screen.info().duration;
    if (!std::isfinite(duration) || duration <= 0)
        return fail(errors::duration_unavailable);
    int const width = int(request.width);
    int const height = int(request.height);
    if (width < 1 || height < 1)
        return fail(errors::presenter_export);

    // The lead is counted in the platform's 1/600 s ticks, and never runs backwards.
    double const lead = std::round(std::max(request.companion_lead_seconds, 0.0) * time_scale) / time_scale;
    double const camera_duration = camera.info().duration;
    // Seconds of camera left after the lead, at most the screen's length; an unknown length counts
    // as none. With a 10 s screen, a 9 s camera and a 0.5 s lead it is 8.5. A lead longer than the
    // camera makes it negative, hence the tests against zero below.
    double const camera_span = std::min(std::isfinite(camera_duration) ? camera_duration - lead : 0.0, duration);
    bool const camera_reaches_end = duration - camera_span <= camera_end_slack;

    std::vector<AudioMix::Input> sounds;
    if (request.mix_system_audio && screen.info().has_audio) {
        if (auto audio = TRY(TimelineAudio::open(request.screen, stretch(0, duration))))
            sounds.push_back({ std::move(*audio), screen_volume });
    }
    if (camera.info().has_audio && camera_span > 0) {
        // The sound starts at the lead, as the pictures do in the loop below, which keeps the
        // voice in step with the face.
        if (auto audio = TRY(TimelineAudio::open(request.companion, stretch(lead, camera_span))))
            sounds.push_back({ std::move(*audio), microphone_volume });
    }
    std::optional<AudioFormat> const audio_format = sounds.empty() ? std::nullopt : std::optional(AudioFormat { 48000, 2 });

    // Removes an earlier file, so it comes after the checks on the inputs: a request refused above
    // leaves that file alone.
    auto destination = TRY(prepare_output(request.destination));
    auto writer = TRY(MovieWriter::open(destination, width, height, audio_format));
    std::optional<AudioMix> mix;
    if (audio_format)
        mix = TRY(AudioMix::open(std::move(sounds), *audio_format, writer.audio_frame_size()));

    CairoSurfacePtr output(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(output.get()) != CAIRO_STATUS_SUCCESS)
        return fail(errors::presenter_frames);

    auto const frames = output_frame_count(duration);
    for (std::int64_t index = 0; index < frames; ++index) {
        TRY(cancellation.check());
        double const time = double(index) / movie_frame_rate;
        // In the 8.5 s example the frames up to index 254 are written, and index 255, at 8.5 s,
        // fails. Within the slack the loop goes on asking the camera for pictures up to the end.
        if (time >= camera_span && !camera_reaches_end) {
            velmox::log::warn(log_target, "the camera recording ends at {:.3f} s of {:.3f} s", std::max(camera_span, 0.0), duration);
            return fail(errors::presenter_frames);
        }
        auto const screen_frame = TRY(screen.frame_at(time));
        auto screen_surface = surface_of(screen_frame);
        auto const camera_frame = TRY(camera.frame_at(lead + time));
        auto camera_surface = surface_of(camera_frame);
        // Cairo reports a failed creation through the surface's status, not through a null
        // pointer.
        if (cairo_surface_status(screen_surface.get()) != CAIRO_STATUS_SUCCESS || cairo_surface_status(camera_surface.get()) != CAIRO_STATUS_SUCCESS)
            return fail(errors::presenter_frames);
        compose_presenter_frame(output.get(), screen_surface.get(), camera_surface.get());
        TRY(writer.write_picture(output.get()));

        // Sound is written up to the end of this frame, so the two stay interleaved.
        double const frame_end = double(index + 1) / movie_frame_rate;
        // With audio frames of 1024 samples at 48 kHz, 21.3 ms each, the first picture ends at
        // 33.3 ms and is followed by two of them.
        while (mix && writer.audio_seconds() < frame_end) {
            auto samples = TRY(mix->next());
            if (!samples) {
                // An empty mix also skips the loop after the last picture.
                mix.reset();
                break;
            }
            TRY(writer.write_audio(*samples));
        }
    }
    while (mix) {
        TRY(cancellation.check());
        auto samples = TRY(mix->next());
        if (!samples)
            break;
        TRY(writer.write_audio(*samples));
    }
    TRY(writer.finish());
    velmox::log::info(log_target, "flattened {} frames of {:.2f} s to {}", frames, duration, destination.string());
    return Response { .path = destination };
}

}
