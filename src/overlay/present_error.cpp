#include "overlay/controller.hpp"

namespace velmox_overlay::controller {

// Apart from the overlay itself: a caller reports a failed present, a module that could not
// be loaded among them, without the toolkit.
velmox::Error to_error(PresentError const& error)
{
    if (std::holds_alternative<OverlayAlreadyActive>(error))
        return { std::string(OverlayAlreadyActive::message), {} };
    return std::get<velmox::Error>(error);
}

}
