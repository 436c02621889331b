#pragma once

#include "core/video/native.hpp"
#include "editor/export/request.hpp"
#include "platform/error.hpp"

#include <functional>

namespace velmox_core::library {
class Library;
namespace domain {
struct ExportJob;
}
}

namespace velmox_editor::export_ {

// Where the media engine's entry comes from. Resolved only when a job needs the engine, so a
// still export never loads it; called on the export worker thread.
using EngineSource = std::function<velmox::Result<velmox_core::video::Engine>()>;

// Renders one persisted request into the job's output file in `library`: a PNG is optimised
// and written, an animated still or a recording export is rendered by the engine in a
// scratch directory and then moved into place. Anything left at the output path by an
// earlier attempt is replaced. Fails with the messages of each step ("unsupported export
// request version {}", "invalid library-relative path {}", "could not replace stale output
// {}", "export cancelled", the engine's, …); on failure no scratch directory is left and the
// output path holds no new file. The export worker thread, with its own library connection.
velmox::Result<> run_export_request(velmox_core::library::Library& library, velmox_core::library::domain::ExportJob const& job,
    PersistedExportRequest const& request, velmox_core::video::CancelFlag const& cancelled, EngineSource const& engine);

}
