#pragma once

#include "core/video/native.hpp"

namespace velmox::recording {

// The media engine's entry point, `velmox_media_execute`. The shipped executable loads it from
// the VelmoxNativeMedia module on first use, failing with "could not load VelmoxNativeMedia: …";
// tests link the engine in. Any thread.
Result<velmox_core::video::Engine> media_engine();

}
