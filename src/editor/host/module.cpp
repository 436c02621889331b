#include "editor/host/module.hpp"

namespace velmox_editor::host {

static HostModule const table {
    .build_stamp = VELMOX_EDITOR_HOST_STAMP,
    .make_host = &make_gtk_host,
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
