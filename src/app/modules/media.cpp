/*
 * Resolves the media module's entry once and returns that address itself as the engine, with no
 * table in between.
 */
#include "app/modules/load.hpp"
#include "app/recording/media_engine.hpp"

namespace velmox::recording {

Result<velmox_core::video::Engine> media_engine()
{
    static Result<void*> const loaded = platform::modules::resolve("VelmoxNativeMedia", "velmox_media_execute");
    auto const address = TRY(loaded);
    return reinterpret_cast<velmox_core::video::Engine>(address);
}

}
