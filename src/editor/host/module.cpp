/*
 * Fills one constant table with the GTK host's build stamp and functions, and returns its address
 * through a C++ and a C-linkage entry point.
 */
#include "editor/host/module.hpp"

#include "editor/session/bootstrap/font_families.hpp"

namespace velmox_editor::host {

static HostModule const table {
    .build_stamp = VELMOX_EDITOR_HOST_STAMP,
    .make_host = &make_gtk_host,
    .installed_font_families = &session::bootstrap::installed_font_families,
};

velmox::Result<HostModule const*> load_host_module()
{
    return &table;
}

}

extern "C" velmox_editor::host::HostModule const* velmox_editor_host_module()
{
    return &velmox_editor::host::table;
}
