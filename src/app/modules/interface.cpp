/*
 * Hands the overlay, the toolkit start, the scrolling review and the agent to the interface
 * module's table. Functions that may be the first to need the module go through interface() and
 * turn a loading failure into their own kind of answer: false, an error or empty services. An
 * Overlay here wraps a pointer to the overlay the module made, so its methods use
 * loaded_interface() without a check.
 */
#include "app/capture/scrolling_review.hpp"
#include "app/interface/module.hpp"
#include "app/modules/load.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"

namespace velmox::modules {

static Result<InterfaceModule const*> const& interface()
{
    return table<InterfaceModule>("VelmoxInterface", "velmox_interface_module");
}

// For objects the module made: it is loaded already.
static InterfaceModule const& loaded_interface()
{
    return **interface();
}

}

namespace velmox::platform {

bool initialise_toolkit_once()
{
    auto const& module = velmox::modules::interface();
    if (!module) {
        log::error("velmox::platform", "could not initialise GTK: {}", module.error().full());
        return false;
    }
    return (*module)->initialise_toolkit_once();
}

}

namespace velmox_overlay::controller {

using velmox::modules::interface;
using velmox::modules::loaded_interface;

// The overlay the module made; this side only holds it.
struct Overlay::Impl {
    Overlay* overlay;

    // The module made the overlay, so the module deletes it; a plain delete here would run this
    // side's destructor on an object it did not build.
    ~Impl() { loaded_interface().delete_overlay(overlay); }
};

Overlay::Overlay(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defaulted here because the unique_ptr needs the complete Impl. A moved-from Overlay holds no
// Impl: destroying it does nothing, but its other methods would dereference null.
Overlay::~Overlay() = default;
Overlay::Overlay(Overlay&&) noexcept = default;

std::expected<Overlay, PresentError> Overlay::present(SelectionMode mode, std::optional<Rect> initial_selection, Services services)
{
    auto const& module = interface();
    if (!module)
        return std::unexpected(module.error());
    auto presented = (*module)->present_overlay(mode, initial_selection, std::move(services));
    if (!presented)
        return std::unexpected(std::move(presented).error());
    // From here the Impl owns the pointer, and dropping the returned Overlay deletes the module's
    // object.
    return Overlay(std::make_unique<Impl>(*presented));
}

OverlayOutcome Overlay::run()
{
    return loaded_interface().run_overlay(*m_impl->overlay);
}

velmox_core::library::CaptureMetadata Overlay::capture_context(Rect const& rect)
{
    return loaded_interface().overlay_capture_context(*m_impl->overlay, rect);
}

void Overlay::begin_recording()
{
    loaded_interface().begin_recording(*m_impl->overlay);
}

void Overlay::close()
{
    loaded_interface().close_overlay(*m_impl->overlay);
}

void Overlay::dismiss() &&
{
    // The local takes the Impl and dies at the closing brace, so the overlay is deleted now and
    // not when the caller's variable goes out of scope.
    Overlay released = std::move(*this);
}

std::shared_ptr<state::Shared> const& Overlay::shared() const
{
    return loaded_interface().overlay_shared(*m_impl->overlay);
}

std::optional<std::string> const& Overlay::source_application() const
{
    return loaded_interface().overlay_source_application(*m_impl->overlay);
}

Services platform_services()
{
    // Without the module nothing is presented: `present` fails with the loading failure.
    auto const& module = interface();
    if (!module)
        return {};
    return (*module)->platform_services();
}

}

namespace velmox::capture {

Result<bool> review_scrolling_capture(velmox_core::capture::scrolling::ScrollingCapture const& capture)
{
    auto const* module = TRY(velmox::modules::interface());
    return module->review_scrolling_capture(capture);
}

}

namespace velmox::agent {

Result<> run(OpenFirstAction open_first_action)
{
    auto const* module = TRY(velmox::modules::interface());
    return module->run_agent(open_first_action);
}

}
