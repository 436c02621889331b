#include "media/still_animation.hpp"

#include "media/gif_timing.hpp"
#include "media/gif_writer.hpp"
#include "media/image_file.hpp"
#include "media/output.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <vector>

namespace velmox_media {

static constexpr std::string_view log_target = "velmox_media::still_animation";

MediaResult<Response> animate_still(request::AnimateStill const& request, Cancellation const& cancellation)
{
    auto natural = read_image_size(request.source, Orientation::Upright);
    if (!natural) {
        velmox::log::warn(log_target, "{}", natural.error().full());
        return fail(errors::source_image);
    }
    auto const size = gif_output_size(*natural, request.gif.width);
    auto still = read_image(request.source, Orientation::Upright, size);
    if (!still) {
        velmox::log::warn(log_target, "{}", still.error().full());
        return fail(errors::source_image);
    }
    auto const source = premultiplied_argb(*still);

    double const fps = gif_frame_rate(request.gif);
    auto const frames = gif_frame_count(fps, request.duration);
    if (!frames)
        return fail(errors::animated_still_frame);

    auto const destination = TRY(prepare_output(request.destination));
    auto writer = TRY(GifWriter::create(destination, size, gif_loop_count(request.looping), gif_delay_centiseconds(fps)));
    for (std::int64_t i = 0; i < *frames; ++i) {
        TRY(cancellation.check());
        auto added = writer.add_frame(reinterpret_cast<std::uint8_t const*>(source.data()), std::size_t(size.width) * 4);
        if (!added) {
            velmox::log::warn(log_target, "{}", added.error().message);
            return fail(errors::animated_still_frame);
        }
    }
    TRY(writer.finish());
    return Response { .path = destination };
}

}
