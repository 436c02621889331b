/*
 * Maps the GIF options onto the general video export and runs that, so no encoding is done here.
 */
#include "core/gif/gif.hpp"

#include "core/video/video.hpp"

namespace velmox_core::gif {

velmox::Result<std::filesystem::path> from_video(video::Engine engine, std::filesystem::path const& source, std::filesystem::path const& destination, GifOptions const& options)
{
    video::ExportSpec spec;
    spec.format = video::ExportFormat::Gif;
    if (options.loops == 0)
        spec.looping = video::looping::Forever {};
    else
        spec.looping = video::looping::Times { options.loops };
    spec.gif = { options.width, options.fps };
    // The caller gets no handle on this flag, so it cannot cancel through it.
    return video::export_cancellable(engine, source, destination, spec, video::fresh_cancel_flag());
}

}
