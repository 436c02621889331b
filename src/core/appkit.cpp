/*
 * Forwards to the platform's one-time toolkit start and discards its result.
 */
#include "core/appkit.hpp"

#include "platform/main_loop.hpp"

namespace velmox_core::appkit {

void finish_launching_once()
{
    (void)velmox::platform::initialise_toolkit_once();
}

}
