/*
 * Turns a still image into an animated GIF. The image's size is read first to settle the output
 * size, and the pixels are then decoded straight to that size. One renderer draws every frame from
 * that same surface. The destination is prepared only after the image and the frame count have
 * proved usable, so those failures leave it alone.
 */
#include "media/still_animation.hpp"

#include "media/frame_renderer.hpp"
#include "media/gif_timing.hpp"
#include "media/gif_writer.hpp"
#include "media/image_file.hpp"
#include "media/output.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cairo.h>
#include <vector>

namespace velmox_media {

static constexpr std::string_view log_target = "velmox_media::still_animation";

MediaResult<Response> animate_still(request::AnimateStill const& request, Cancellation const& cancellation)
{
    auto natural = read_image_size(request.source, Orientation::Upright);
    if (!natural) {
        // The log gets the reader's full description, while the caller gets the general source
        // error.
        velmox::log::warn(log_target, "{}", natural.error().full());
        return fail(errors::source_image);
    }
    auto const size = gif_output_size(*natural, request.gif.width);
    auto still = read_image(request.source, Orientation::Upright, size);
    if (!still) {
        velmox::log::warn(log_target, "{}", still.error().full());
        return fail(errors::source_image);
    }
    auto pixels = premultiplied_argb(*still);
    // The surface borrows the memory of `pixels`, which is declared before it and so is destroyed
    // after it. Rows are packed: a width of 100 gives a stride of 400 bytes.
    CairoSurfacePtr source(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, int(size.width), int(size.height), int(size.width) * 4));
    // Only the effects and the camera move; the still's colours stay as they are.
    FrameRenderer renderer({}, {}, request.effects, request.camera_motion, FiltersSpec {}, int(size.width), int(size.height));

    double const fps = gif_frame_rate(request.gif);
    auto const frames = gif_frame_count(fps, request.duration);
    if (!frames)
        return fail(errors::animated_still_frame);

    auto const destination = TRY(prepare_output(request.destination));
    auto writer = TRY(GifWriter::create(destination, size, gif_loop_count(request.looping), gif_delay_centiseconds(fps)));
    for (std::int64_t i = 0; i < *frames; ++i) {
        TRY(cancellation.check());
        // Frame times are held to the duration: at 10 fps and 0.25 s, an index of 3 gives 0.25,
        // not 0.3.
        double const time = std::min(double(i) / fps, request.duration);
        auto added = writer.add_frame(renderer.render_frame(source.get(), time, time));
        if (!added) {
            velmox::log::warn(log_target, "{}", added.error().message);
            return fail(errors::animated_still_frame);
        }
    }
    TRY(writer.finish());
    return Response { .path = destination };
}

}
