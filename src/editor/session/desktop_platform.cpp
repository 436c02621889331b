/*
 * Implements the session's platform port by forwarding to the desktop event loop and to the loaded
 * host module, which builds the editor's host.
 */
#include "editor/host/module.hpp"
#include "editor/session/ports.hpp"
#include "platform/main_loop.hpp"

namespace velmox_editor::session {

namespace {

class DesktopPlatform final : public PlatformPort {
public:
    bool is_main_thread() const override { return velmox::platform::is_main_thread(); }

    void pump_events_for(std::chrono::milliseconds duration) override
    {
        velmox::platform::run_event_loop_once(velmox::platform::EventLoop::Application, duration);
    }

    velmox::Result<HostPorts> make_host(HostSetup setup) override
    {
        auto const* module = TRY(host::load_host_module());
        return module->make_host(std::move(setup));
    }
};

}

// Drops a load failure; make_host calls the loader again and returns any error to its caller.
void load_editor_host()
{
    (void)host::load_host_module();
}

PlatformPort& desktop_platform()
{
    static DesktopPlatform platform;
    return platform;
}

}
