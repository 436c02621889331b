#pragma once

#include "editor/session/ports.hpp"

#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

// The entry of the VelmoxEditorHost module: the window and the web view over GTK and
// WebKitGTK, and the installed fonts over Pango. The executable reaches them only through
// this table, so that commands without an editor never map WebKitGTK or Pango.
namespace velmox_editor::host {

struct HostModule {
    // The build the module comes from; the executable refuses a module of another build.
    char const* build_stamp;
    velmox::Result<session::HostPorts> (*make_host)(session::HostSetup setup);
    std::vector<std::string> (*installed_font_families)();
};

// The host's table: linked in directly by tests, loaded from the bundle's Frameworks by
// the executable on the first session, which fails with "could not load VelmoxEditorHost:
// …" for a missing module and for one of another build. Any thread.
velmox::Result<HostModule const*> load_host_module();

// The window and web view, built on the main thread with GTK initialised.
velmox::Result<session::HostPorts> make_gtk_host(session::HostSetup setup);

// The cloud sign-in sheet over `parent` (the editor window), showing `url`. Main thread.
velmox::Result<std::unique_ptr<session::SignInSheetPort>> present_sign_in_sheet(GtkWidget* parent, std::string const& url, bool inspectable);

}

extern "C" velmox_editor::host::HostModule const* velmox_editor_host_module();
