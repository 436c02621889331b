#include "app/modules/load.hpp"
#include "editor/host/module.hpp"
#include "editor/session/bootstrap/font_families.hpp"

#include <fmt/core.h>
#include <string_view>

namespace velmox_editor::host {

velmox::Result<HostModule const*> load_host_module()
{
    static velmox::Result<HostModule const*> const checked = []() -> velmox::Result<HostModule const*> {
        auto const* module = TRY(velmox::modules::table<HostModule>("VelmoxEditorHost", "velmox_editor_host_module"));
        // A module left from another build may disagree with this executable on every type
        // it shares, so it is refused before any of its code runs.
        if (std::string_view(module->build_stamp) != VELMOX_EDITOR_HOST_STAMP) {
            return velmox::fail(fmt::format("could not load VelmoxEditorHost: the module is from build {}, velmox from build {}",
                module->build_stamp, VELMOX_EDITOR_HOST_STAMP));
        }
        return module;
    }();
    return checked;
}

}

namespace velmox_editor::session::bootstrap {

std::vector<std::string> installed_font_families()
{
    // The editor cannot open without its host, and says so when it tries; until then no fonts.
    auto const& module = host::load_host_module();
    if (!module)
        return {};
    return (*module)->installed_font_families();
}

}
