#include "app/recording/media_engine.hpp"

#include "media/entry.hpp"

namespace velmox::recording {

// What links the engine in (tests) hands it over directly; the executable links
// app/modules/media.cpp instead.
Result<velmox_core::video::Engine> media_engine()
{
    return &velmox_media_execute;
}

}
